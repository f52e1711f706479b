// Allocation flags.
#pragma once

typedef unsigned int gfp_t;

enum : gfp_t {
    // May sleep.
    GFP_KERNEL = 0x1,
    // Must not sleep (interrupt handlers, code under a spin lock).
    GFP_ATOMIC = 0x2,
    __GFP_ZERO = 0x100,
};
