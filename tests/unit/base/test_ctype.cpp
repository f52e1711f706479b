// Tests of the Latin-1 character-class table.
#include "base/ctype.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// The ASCII half agrees with the C library's classification in the "C" locale,
// except that the hexadecimal bit marks letters only.
TEST(CtypeTable, AsciiMatchesCLocale) {
    for (int c = 0; c < 128; c++) {
        SCOPED_TRACE(c);
        // Classes combine: a tab ends up with CNTRL and SPACE, 'A' with UPPER and XDIGIT, while
        // '7' has DIGIT alone.
        uint8_t want = 0;
        if (std::isupper(c))
            want |= CTYPE_UPPER;
        if (std::islower(c))
            want |= CTYPE_LOWER;
        if (std::isdigit(c))
            want |= CTYPE_DIGIT;
        if (std::iscntrl(c))
            want |= CTYPE_CNTRL;
        if (std::ispunct(c))
            want |= CTYPE_PUNCT;
        if (std::isspace(c))
            want |= CTYPE_SPACE;
        if (std::isxdigit(c) && !std::isdigit(c))
            want |= CTYPE_XDIGIT;
        // Of the ASCII characters only the blank has this bit, on top of SPACE; tab and newline do
        // not.
        if (c == ' ')
            want |= CTYPE_HARDSPACE;
        EXPECT_EQ(ctype_table[c], want);
    }
}

TEST(CtypeTable, Latin1UpperHalf) {
    struct {
        int first, last;
        uint8_t bits;
    } ranges[] = {
        {0x80, 0x9f, 0},           {0xa0, 0xa0, CTYPE_SPACE | CTYPE_HARDSPACE},
        {0xa1, 0xbf, CTYPE_PUNCT}, {0xc0, 0xd6, CTYPE_UPPER},
        {0xd7, 0xd7, CTYPE_PUNCT}, {0xd8, 0xde, CTYPE_UPPER},
        {0xdf, 0xf6, CTYPE_LOWER}, {0xf7, 0xf7, CTYPE_PUNCT},
        {0xf8, 0xff, CTYPE_LOWER},
    };
    int next = 0x80;
    for (const auto &r : ranges) {
        // Each range must start where the last one ended, so a gap or overlap in the list itself
        // stops the test.
        ASSERT_EQ(r.first, next);
        for (int c = r.first; c <= r.last; c++)
            EXPECT_EQ(ctype_table[c], r.bits) << std::hex << c;
        next = r.last + 1;
    }
    // With the check above, this proves that all 128 upper codes were compared.
    EXPECT_EQ(next, 0x100);
}

TEST(CtypeTable, SpaceHelper) {
    EXPECT_TRUE(ctype_is_space('\t'));
    // Negative where char is signed, so the helper must convert to unsigned before it indexes the
    // table.
    EXPECT_TRUE(ctype_is_space(static_cast<char>(0xa0)));
    EXPECT_FALSE(ctype_is_space('\0'));
    // 0x85 lies in 0x80 to 0x9f, which has no class bits.
    EXPECT_FALSE(ctype_is_space(static_cast<char>(0x85)));
}

} // namespace
