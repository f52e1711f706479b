// Register maps: a parent driver's access to a chip's registers. The map
// serialises its own accesses.
#pragma once

#include "vorna/types.h"

struct regmap;

extern "C" {
int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val);
int regmap_write(struct regmap *map, unsigned int reg, unsigned int val);
// Read-modify-write of the bits in mask; *change (when given) tells whether
// the register changed; force writes even when nothing changes.
int regmap_update_bits_base(struct regmap *map, unsigned int reg, unsigned int mask,
                            unsigned int val, bool *change, bool async, bool force);
}

static inline int regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask,
                                     unsigned int val) {
    return regmap_update_bits_base(map, reg, mask, val, nullptr, false, false);
}
