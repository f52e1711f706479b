// Whether a physical range can be read at its own address through the page
// tables live now: a walk of the tables that CR3 names, four or five levels.
#include "guest/reachable.h"

#include "base/cpu_ops.h"
#include "base/identity_map.h"
#include "guest/sev.h"

namespace {

constexpr uint64_t ENTRY_ADDRESS_BITS = 0x000ffffffffff000ull;
constexpr unsigned TABLE_ENTRIES = 512;

// Size of the page that maps `va`, 0 when none does. A large-page bit is
// honoured at the 1 GiB and 2 MiB levels only; elsewhere it is reserved and
// the entry maps nothing.
uint64_t page_size_at(uint64_t table, unsigned levels, uint64_t va, uint64_t address_bits) {
    for (unsigned level = levels; level >= 1; level--) {
        unsigned shift = 12 + 9 * (level - 1);
        const auto *t = phys_as<const uint64_t>(table, TABLE_ENTRIES * sizeof(uint64_t));
        if (!t)
            return 0;
        uint64_t e = t[(va >> shift) & (TABLE_ENTRIES - 1)];
        if (!(e & PTE_PRESENT))
            return 0;
        if (level == 1)
            return PAGE_SIZE_4K;
        if (e & PTE_LARGE)
            return level <= 3 ? 1ull << shift : 0;
        table = e & address_bits;
    }
    return 0;
}

} // namespace

extern "C" {

const void *reachable_phys(uint64_t addr, uint64_t len, unsigned encryption_bit) {
    bool no_bit = encryption_bit == CBIT_NONE;
    if (len == 0 ||
        (!no_bit && (encryption_bit < CBIT_POSITION_MIN || encryption_bit > CBIT_POSITION_MAX)))
        return nullptr;
    uint64_t last = addr + (len - 1);
    if (last < addr)
        return nullptr;
    bool five_levels = cpu_read_cr4() & CR4_LA57;
    unsigned levels = five_levels ? 5 : 4;
    // Identity-mapped, the range is its own virtual addresses: they must
    // lie in the lower canonical half.
    if (last >> (five_levels ? 56 : 47))
        return nullptr;
    uint64_t address_bits = ENTRY_ADDRESS_BITS;
    if (!no_bit)
        address_bits &= (1ull << encryption_bit) - 1;
    uint64_t top = cpu_read_cr3() & address_bits;

    for (uint64_t at = addr;;) {
        uint64_t size = page_size_at(top, levels, at, address_bits);
        if (!size)
            return nullptr;
        uint64_t next = (at & ~(size - 1)) + size;
        if (next > last)
            return phys_ptr(addr, len);
        at = next;
    }
}
}
