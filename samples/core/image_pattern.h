// Known bytes at the end of the core's read-only and initialised data; the
// core checks them to see that its segments were placed whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t IMAGE_PATTERN_SIZE = 256;

constexpr uint8_t image_pattern_byte(size_t i, uint8_t seed) {
    return static_cast<uint8_t>(i * 0x9d + seed);
}

// True when both pattern blocks hold their expected bytes.
bool image_patterns_intact();
