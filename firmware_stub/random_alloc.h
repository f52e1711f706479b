// Placement of a region at a random aligned slot of free memory.
#pragma once

#include "base/efi_types.h"

extern "C" {
// Counts every `align`-aligned start at which `size` bytes fit inside one
// eligible descriptor within [min, max], picks slot (total * seed) >> 32 in
// map order (only mirrored memory when any has slots) and allocates exactly
// there as `memory_type`. EFI_OUT_OF_RESOURCES when no slot exists.
efi_status allocate_random_slot(uint64_t size, uint64_t align, uint64_t *out, uint32_t seed,
                                uint32_t memory_type, uint64_t min, uint64_t max);
}
