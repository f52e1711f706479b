// The setup code's formatter: conversions, flags, width and precision,
// 32-bit numbers, the 'h' qualifier and malformed conversions.
#include "realmode/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Without the printf format attribute, so that malformed formats compile.
int sp(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The caller's variable arguments travel as a va_list, and the formatter's return value is
    // passed through so that tests can check the character count.
    int n = rm_vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}

// The call is kept as a lambda because the rows pass different numbers and types of arguments,
// which a plain data field could not hold.
struct format_case {
    const char *name;
    std::function<int(char *)> format;
    const char *expect;
};

const format_case cases[] = {
    {"zero padded upper hex", [](char *b) { return sp(b, "%03X", 0xf00); }, "F00"},
    {"zero pad wider than value", [](char *b) { return sp(b, "%03X", 0x1a); }, "01A"},
    {"left-justified string", [](char *b) { return sp(b, "%-6s|", "VESA"); }, "VESA  |"},
    {"right-justified string", [](char *b) { return sp(b, "%6s|", "VGA"); }, "   VGA|"},
    {"string precision", [](char *b) { return sp(b, "%.3s", "abcdef"); }, "abc"},
    {"menu line",
     [](char *b) { return sp(b, "%c %03X %4dx%-7s %-6s", '0', 0xf00, 80, "25", "VGA"); },
     "0 F00   80x25      VGA   "},
    {"negative decimal", [](char *b) { return sp(b, "%d", -42); }, "-42"},
    {"plus flag", [](char *b) { return sp(b, "%+d", 7); }, "+7"},
    {"space flag", [](char *b) { return sp(b, "% d", 7); }, " 7"},
    {"sign takes a width place", [](char *b) { return sp(b, "%05d", -3); }, "-0003"},
    {"unsigned is 32 bits", [](char *b) { return sp(b, "%u", 0xffffffffu); }, "4294967295"},
    {"most negative", [](char *b) { return sp(b, "%d", int(0x80000000u)); }, "-2147483648"},
    {"lower hex with prefix", [](char *b) { return sp(b, "%#x", 0xab); }, "0xab"},
    {"upper hex with prefix", [](char *b) { return sp(b, "%#X", 0xab); }, "0XAB"},
    {"prefix even for zero", [](char *b) { return sp(b, "%#x", 0); }, "0x0"},
    {"octal with prefix", [](char *b) { return sp(b, "%#o", 8); }, "010"},
    {"octal prefix takes a width place", [](char *b) { return sp(b, "%#5o|", 8); }, "  010|"},
    {"prefix takes width places", [](char *b) { return sp(b, "%#06x", 0x1f); }, "0x001f"},
    {"precision zeros", [](char *b) { return sp(b, "%.5d", 42); }, "00042"},
    {"precision and width", [](char *b) { return sp(b, "%8.4x|", 0xab); }, "    00ab|"},
    {"left-justify beats zero pad", [](char *b) { return sp(b, "%-05d|", 3); }, "3    |"},
    {"star width", [](char *b) { return sp(b, "%*d|", 4, 9); }, "   9|"},
    {"negative star width left-justifies", [](char *b) { return sp(b, "%*d|", -4, 9); }, "9   |"},
    {"negative star precision is 0", [](char *b) { return sp(b, "%.*d|", -2, 5); }, "5|"},
    {"char with width", [](char *b) { return sp(b, "%3c|%-3c|", 'a', 'b'); }, "  a|b  |"},
    {"h reads 16 bits signed", [](char *b) { return sp(b, "%hd", 0x1ffff); }, "-1"},
    {"h reads 16 bits unsigned", [](char *b) { return sp(b, "%hx", 0x12345); }, "2345"},
    {"l is still 32 bits", [](char *b) { return sp(b, "%lx", 0xdeadbeefu); }, "deadbeef"},
    {"pointer", [](char *b) { return sp(b, "%p", reinterpret_cast<void *>(0xbeef)); }, "0000BEEF"},
    {"percent", [](char *b) { return sp(b, "100%%"); }, "100%"},
    {"unknown conversion", [](char *b) { return sp(b, "%y!"); }, "%y!"},
    {"trailing percent", [](char *b) { return sp(b, "ab%"); }, "ab%"},
};

class format_table : public ::testing::TestWithParam<format_case> {};

TEST_P(format_table, formats) {
    char buf[128];
    // A buffer without any zero byte makes the comparison below depend on the terminator that the
    // formatter writes itself.
    std::memset(buf, 'Z', sizeof(buf));
    int n = GetParam().format(buf);
    EXPECT_STREQ(buf, GetParam().expect);
    // The returned count leaves out the terminating zero.
    EXPECT_EQ(n, int(std::string(GetParam().expect).size()));
}

INSTANTIATE_TEST_SUITE_P(rm_vsprintf, format_table, ::testing::ValuesIn(cases),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so two rows must not differ in
                             // punctuation alone. "zero padded upper hex" becomes
                             // "zero_padded_upper_hex".
                             std::string s = info.param.name;
                             for (char &c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

TEST(rm_vsprintf, n_stores_the_count_so_far) {
    char buf[32];
    // No valid count is -1, so the 3 below can only come from %n. The conversion stores through
    // its pointer and prints nothing, which leaves "abcde".
    int at = -1;
    sp(buf, "abc%nde", &at);
    EXPECT_EQ(at, 3);
    EXPECT_STREQ(buf, "abcde");
}

} // namespace
