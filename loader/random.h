// One 64-bit random value for placement decisions.
#pragma once

#include <stdint.h>

extern "C" uint64_t mix_random_bits(const char *purpose);
