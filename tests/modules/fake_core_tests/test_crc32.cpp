// The fake core's CRC-32 and bit-reversal table, which drivers' multicast
// hashes are computed with.
#include "fake_core.h"

#include "vorna/bitrev.h"
#include "vorna/crc32.h"

#include <gtest/gtest.h>

namespace {

TEST(crc32, is_the_reflected_crc_without_final_inversion) {
    const unsigned char check[] = "123456789";
    EXPECT_EQ(~crc32_le(0xffffffff, check, 9), 0xcbf43926u);
    EXPECT_EQ(crc32_le(0x1234, check, 0), 0x1234u);
}

TEST(crc32, reverses_bits) {
    EXPECT_EQ(bitrev8(0x01), 0x80);
    EXPECT_EQ(bitrev8(0xf0), 0x0f);
    EXPECT_EQ(bitrev8(0x35), 0xac);
    EXPECT_EQ(bitrev32(0x00000001), 0x80000000u);
    EXPECT_EQ(bitrev32(0x12345678), 0x1e6a2c48u);
}

} // namespace
