// The seed table the stub leaves for the kernel core.
#pragma once

#include <stdint.h>

struct vorna_efi_random_seed {
    uint32_t size; // bytes in bits
    uint8_t bits[];
};
static_assert(sizeof(vorna_efi_random_seed) == 4);

// The share of the RNG protocol, and the largest earlier table taken over.
constexpr uint32_t RANDOM_SEED_RNG_BYTES = 32;
constexpr uint32_t RANDOM_SEED_PREVIOUS_MAX = 512;
