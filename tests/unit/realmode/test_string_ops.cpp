// Copy, compare and number routines of the setup code.
#include "realmode/string_ops.h"

#include "realmode/seg_mem.h"
#include "tests/unit/realmode/realmode_test.h"

#include <cstring>

namespace {

// Runs the setup code's copy, compare and number routines on small inputs with known results. The
// copy tests use plain arrays first and then fake real-mode memory reached through fs, where
// rm_set_fs has to come before the copy because the address is segment * 16 + offset. The compare
// and parse tests fix the exact return values and the place where reading stops.
class string_ops : public realmode_test {};

TEST_F(string_ops, copies_every_length_across_the_word_boundary) {
    for (size_t n = 0; n <= 9; n++) {
        // dst is one byte longer than the longest copy, so dst[n] is a guard byte for every n,
        // including 0 and 9.
        uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, dst[10];
        std::memset(dst, 0xee, sizeof(dst));
        rm_memcpy(dst, src, n);
        EXPECT_EQ(std::memcmp(dst, src, n), 0) << n;
        EXPECT_EQ(dst[n], 0xee) << n;
        rm_memset(dst, 0x5a, n);
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(dst[i], 0x5a);
        EXPECT_EQ(dst[n], 0xee) << n;
    }
}

TEST_F(string_ops, copies_through_fs) {
    const char text[] = "far text!";
    poke_string(0x23456, text);
    // 0x2345 * 16 + 6 is 0x23456, where the text was placed. The length includes the NUL, so out
    // can be compared as a string.
    rm_set_fs(0x2345);
    char out[sizeof(text)];
    rm_copy_from_fs(out, 6, sizeof(text));
    EXPECT_STREQ(out, text);

    // The target is 0x3000 * 16 + 0x11 = 0x30011. Seven bytes end at 0x30017, so the byte at
    // 0x30018 must stay 0.
    rm_set_fs(0x3000);
    rm_copy_to_fs(0x11, "abcdefg", 7);
    EXPECT_EQ(std::memcmp(lin_ptr(0x30011), "abcdefg", 7), 0);
    EXPECT_EQ(*lin_ptr(0x30018), 0);
}

TEST_F(string_ops, compares) {
    EXPECT_EQ(rm_strcmp("abc", "abc"), 0);
    EXPECT_GT(rm_strcmp("abd", "abc"), 0);
    EXPECT_LT(rm_strcmp("ab", "abc"), 0);
    EXPECT_EQ(rm_strcmp("\xff", "a"), 0xff - 'a'); // unsigned bytes
    EXPECT_EQ(rm_strncmp("serial,x", "serial", 6), 0);
    // rm_strncmp reports only the sign of the difference, unlike rm_strcmp above, which returns
    // the difference itself.
    EXPECT_EQ(rm_strncmp("a\xff", "a\x01", 2), 1);
    EXPECT_EQ(rm_strncmp("a\x01", "a\xff", 2), -1);
    EXPECT_EQ(rm_strncmp("ab", "ab", 10), 0); // stops at the NUL
    EXPECT_EQ(rm_strnlen("abcdef", 4), 4u);
    EXPECT_EQ(rm_strnlen("ab", 4), 2u);
}

struct parse_case {
    const char *text;
    unsigned base;
    uint64_t value;
    // Offset of the first character that was not consumed.
    size_t end;
};

// Base 0 takes the base from the prefix. "019" is octal, so it stops at the 9 with value 1. A bare
// "0x" has no hex digit after it and is read as the octal number 0, ending at the x, while an
// explicit base 16 skips the whole prefix and ends at 2. The last row is 2^64 + 1, which wraps to
// 1 with all 20 digits consumed.
TEST_F(string_ops, parses_numbers_with_base_detection) {
    const parse_case cases[] = {
        {"0x", 0, 0, 1},
        {"0x1f", 0, 31, 4},
        {"019", 0, 1, 2},
        {"115200n8", 0, 115200, 6},
        {"0X2E8,", 0, 0x2e8, 5},
        {"", 0, 0, 0},
        {"0x", 16, 0, 2},
        {"0x3f8", 16, 0x3f8, 5},
        {"3f8", 16, 0x3f8, 3},
        {"777", 8, 0777, 3},
        {"18446744073709551617", 10, 1, 20}, // wraps
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_unsigned_auto(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
    }
    EXPECT_EQ(parse_unsigned_auto("42", nullptr, 0), 42u);
}

} // namespace
