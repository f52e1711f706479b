// Stand-in until loader/random.cpp exists.
#include "loader/random.h"

extern "C" uint64_t mix_random_bits(const char *) {
    return 0;
}
