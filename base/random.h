// One 64-bit random value for placement decisions: a hash of the build string
// and the boot record, mixed with the best hardware source the processor
// offers and spread by one wide multiplication. No state survives a call.
#pragma once

#include <stdint.h>

extern "C" {
// The image's build identification text, fixed at build time.
extern const char build_banner[];

// `purpose` names the caller's use; it does not change the result.
uint64_t mix_random_bits(const char *purpose);
}
