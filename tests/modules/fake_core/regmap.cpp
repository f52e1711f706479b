// Register maps over a plain register array.
#include "fake_internal.h"

#include "vorna/regmap.h"

#include <memory>

// Models a register map as an array indexed by register number, together with a record of the
// writes in order. The access functions ask for an injected fault first and check the register
// number next, so a failing call changes neither. Changes made through regmap_registers bypass the
// record.
struct regmap {
    std::vector<unsigned int> regs;
    std::vector<std::pair<unsigned int, unsigned int>> writes;
};

namespace fake {
namespace {

// Owns the maps until reset_regmap. The unique_ptr keeps a map's address fixed when more are
// added.
std::vector<std::unique_ptr<regmap>> maps;

} // namespace

regmap *add_regmap(unsigned int nregs) {
    maps.push_back(std::make_unique<regmap>());
    maps.back()->regs.assign(nregs, 0);
    return maps.back().get();
}

std::vector<unsigned int> &regmap_registers(regmap *map) {
    return map->regs;
}

const std::vector<std::pair<unsigned int, unsigned int>> &regmap_writes(regmap *map) {
    return map->writes;
}

namespace internal {
void reset_regmap() {
    maps.clear();
}
} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

int regmap_read(regmap *map, unsigned int reg, unsigned int *val) {
    if (int err = fault("regmap_read"))
        return err;
    if (reg >= map->regs.size())
        return -EINVAL;
    *val = map->regs[reg];
    return 0;
}

int regmap_write(regmap *map, unsigned int reg, unsigned int val) {
    if (int err = fault("regmap_write"))
        return err;
    if (reg >= map->regs.size())
        return -EINVAL;
    map->regs[reg] = val;
    // Recorded even when the value did not change, unlike in regmap_update_bits_base.
    map->writes.emplace_back(reg, val);
    return 0;
}

int regmap_update_bits_base(regmap *map, unsigned int reg, unsigned int mask, unsigned int val,
                            bool *change, bool, bool force) {
    if (int err = fault("regmap_update_bits_base"))
        return err;
    if (reg >= map->regs.size())
        return -EINVAL;
    unsigned int old = map->regs[reg];
    // Bits of val outside mask are ignored: old 0xf0, mask 0x0f and val 0x35 give 0xf5.
    unsigned int now = (old & ~mask) | (val & mask);
    if (force || now != old) {
        map->regs[reg] = now;
        map->writes.emplace_back(reg, now);
    }
    // Reports a changed value, not a write, so a forced write of the same value yields false.
    if (change)
        *change = now != old;
    return 0;
}
}
