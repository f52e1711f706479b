// The known bytes at the ends of the core's read-only and initialised data, and their check.
#include "image_pattern.h"

namespace {
struct pattern_block {
    uint8_t bytes[IMAGE_PATTERN_SIZE];
};

// Different seeds make the two blocks differ at every index, so one cannot pass for the other.
constexpr uint8_t RODATA_SEED = 0x35, DATA_SEED = 0xc6;

constexpr pattern_block make_pattern(uint8_t seed) {
    pattern_block b{};
    for (size_t i = 0; i < IMAGE_PATTERN_SIZE; i++)
        b.bytes[i] = image_pattern_byte(i, seed);
    return b;
}

__attribute__((section(".core_tail_rodata"), used)) constexpr pattern_block rodata_tail =
    make_pattern(RODATA_SEED);
// Unlike rodata_tail this block is not const, so it belongs in writable data; constinit has its
// bytes laid down at compile time, with no start-up code to fill them.
__attribute__((section(".core_tail_data"), used)) constinit pattern_block data_tail =
    make_pattern(DATA_SEED);

// The volatile reads make the check look at memory; without them the compiler could fold the
// comparison with the known initial bytes to true.
bool intact(const volatile pattern_block *b, uint8_t seed) {
    for (size_t i = 0; i < IMAGE_PATTERN_SIZE; i++)
        if (b->bytes[i] != image_pattern_byte(i, seed))
            return false;
    return true;
}
} // namespace

bool image_patterns_intact() {
    return intact(&rodata_tail, RODATA_SEED) && intact(&data_tail, DATA_SEED);
}
