// Tests of the stub's formatter against the host's and against its own rules.
#include "base/vsprintf.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Large enough that no case run through ours is truncated; truncation has its own helper with
// small sizes.
constexpr size_t ROOM = 512;

// Output as stored (NULs inside included) and the returned length.
struct formatted {
    std::string text;
    int len;
};

// Rebuilds what the buffer should hold from the returned length, which may exceed the room: a
// length of 600 with size 512 gives 511 characters. A negative length gives an empty string. The
// size must be at least 1, as size - 1 would wrap at 0.
std::string stored_text(const char *buf, int len, size_t size) {
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    if (n > size - 1)
        n = size - 1;
    return std::string(buf, n);
}

// Fills the buffer with 0x7e first, so a byte that is counted but never stored shows up in the
// text. The arguments go on through C varargs, so their types must match the conversions in the
// format.
template <typename... A> formatted ours(const char *fmt, A... args) {
    char buf[ROOM];
    memset(buf, 0x7e, sizeof buf);
    int n = stub_snprintf(buf, sizeof buf, fmt, args...);
    return {stored_text(buf, n, sizeof buf), n};
}

// Runs the same format and arguments through the C library and the stub, and requires equal length
// and equal bytes, embedded NULs included. The expected output is therefore never written down,
// and it is the host's library that defines it.
template <typename... A> void expect_as_host(const char *fmt, A... args) {
    SCOPED_TRACE(fmt);
    char want[ROOM];
    int want_len = snprintf(want, sizeof want, fmt, args...);
    formatted got = ours(fmt, args...);
    EXPECT_EQ(got.len, want_len);
    EXPECT_EQ(got.text, stored_text(want, want_len, sizeof want));
}

// Requires the length to equal the size of the text, so it suits complete output only. The format
// serves as a label for failures.
void expect_formatted(const formatted &got, const std::string &text, const char *fmt) {
    SCOPED_TRACE(fmt);
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.len, static_cast<int>(text.size()));
}

// Conversions where the formatter agrees with standard C.

struct int_case {
    const char *fmt;
    int value;
};

// Covers the interplay of flags, width and precision. A precision cancels the 0 flag, so "%08.3d"
// with 7 gives five spaces and "007". Short lengths cut the value first: "%hhd" turns 0x1ff into
// -1 and 0x80 into -128. "%c" with 0 stores a NUL that counts as one character, which is why
// stored text is compared by length.
TEST(stub_vsnprintf_as_host, int_conversions) {
    static const int_case cases[] = {
        {"%d", 0},        {"%d", 42},     {"%d", -42},        {"%d", INT_MIN},  {"%d", INT_MAX},
        {"%i", -7},       {"%5d", 42},    {"%-5d|", 42},      {"%05d", -42},    {"%+d", 5},
        {"%+d", -5},      {"% d", 5},     {"%+ d", 5},        {"% 05d", 42},    {"%-05d|", 3},
        {"%.3d", 7},      {"%.3d", -7},   {"%.0d", 0},        {"%5.0d|", 0},    {"%8.3d", -7},
        {"%-8.3d|", 7},   {"%08.3d", 7},  {"%.10d", INT_MIN}, {"%u", -1},       {"%+u", 5},
        {"% u", 5},       {"%o", 8},      {"%#o", 8},         {"%#o", 0},       {"%#.0o", 0},
        {"%#5o", 8},      {"%#.5o", 8},   {"%#05o", 8},       {"%x", 255},      {"%X", 255},
        {"%#x", 255},     {"%#X", 255},   {"%#08x", 255},     {"%#-8x|", 255},  {"%#.4x", 255},
        {"%#10.4x", 255}, {"%x", 0},      {"%.0x", 0},        {"%#.0x", 0},     {"%x", -1},
        {"%hhd", 0x1ff},  {"%hhd", 0x80}, {"%hd", 0x18000},   {"%hu", 0x12345}, {"%hhu", 0x1ff},
        {"%hhx", -1},     {"%hX", -1},    {"%ho", -1},        {"%c", 'A'},      {"%5c", 'A'},
        {"%-5c|", 'A'},   {"%c", 0x141},  {"%c", 0},          {"a%cb", 0},      {"%%%d%%", 3},
        {"%-+6d|", 5},    {"%--5d|", 1},  {"%00-5d|", 1},
    };
    for (const auto &c : cases)
        expect_as_host(c.fmt, c.value);
}

struct int64_case {
    const char *fmt;
    long long value;
};

TEST(stub_vsnprintf_as_host, int64_conversions) {
    static const int64_case cases[] = {
        {"%lld", LLONG_MIN},
        {"%lld", LLONG_MAX},
        {"%llu", -1LL},
        {"%llo", -1LL},
        {"%#llo", -1LL},
        {"%llx", -1LL},
        {"%#llX", -1LL},
        {"%lld", -1},
        {"%+lld", 1},
        {"%020llu", -1LL},
        {"%-25lld|", LLONG_MIN},
        {"%25.22lld", 99},
        {"%llx", 0x123456789abcdefLL},
        {"%llo", 01234567012345670LL},
    };
    for (const auto &c : cases)
        expect_as_host(c.fmt, c.value);
    for (const auto &c : cases) {
        // l is the same 64-bit width as ll.
        std::string fmt = c.fmt;
        // Removing one l turns "%020llu" into "%020lu", so the whole table is run again for the
        // single-l modifier.
        fmt.erase(fmt.find("ll"), 1);
        // The cast keeps the argument's type in step with the shortened format; no value changes,
        // as long is 64 bits wide here.
        expect_as_host(fmt.c_str(), static_cast<long>(c.value));
    }
}

// The decimal digits come from limb arithmetic, not division; sweep values
// that stress each limb and every carry between digit groups.
TEST(stub_vsnprintf_as_host, decimal_digits_sweep) {
    std::vector<uint64_t> values;
    for (uint64_t v = 0; v <= 20000; v++)
        values.push_back(v);
    // Values next to a power of ten change the number of digits, as from 999 to 1000, and carry
    // through every lower digit.
    for (uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 1);
        // Leaves after 10^19, the largest power of ten in 64 bits. The loop condition alone would
        // not end it, because the next multiplication wraps to a value that is again below the
        // limit.
        if (p > UINT64_MAX / 10)
            break;
    }
    // Values around each power of two, plus the complement with just that one bit clear.
    for (int b = 0; b < 64; b++) {
        uint64_t p = 1ull << b;
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 1);
        values.push_back(~p);
    }
    // The four bits of the counter choose which 16-bit groups are all ones: 5 gives
    // 0x0000ffff0000ffff.
    for (uint64_t limbs = 0; limbs < 16; limbs++) {
        uint64_t v = 0;
        for (int i = 0; i < 4; i++)
            if (limbs & (1u << i))
                v |= 0xffffull << (16 * i);
        values.push_back(v);
    }
    // A xorshift generator with a fixed start, so each run tests the same numbers. The start must
    // not be zero, since zero would stay zero.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 200000; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(x);
        // Nearly all 64-bit values have 19 or 20 digits; shifting by the value's own low six bits
        // mixes in shorter ones.
        values.push_back(x >> (x & 63));
    }
    for (uint64_t v : values) {
        char want[32], got[32];
        snprintf(want, sizeof want, "%llu %lld", static_cast<unsigned long long>(v),
                 static_cast<long long>(v));
        stub_snprintf(got, sizeof got, "%llu %lld", v, v);
        // An ASSERT ends the sweep at the first mismatch; otherwise one faulty digit rule could
        // report hundreds of thousands of failures.
        ASSERT_STREQ(got, want) << v;
    }
}

struct string_case {
    const char *fmt;
    const char *value;
};

// Standard C does not define a null string argument, so those rows rely on the host's library.
// With glibc the placeholder "(null)" is printed whole or not at all: a precision of 5 gives "[]",
// one of 6 gives "[(null)]".
TEST(stub_vsnprintf_as_host, narrow_strings) {
    static const string_case cases[] = {
        {"%s", "hello"},     {"%10s", "hello"},     {"%-10s|", "hello"}, {"%.3s", "hello"},
        {"%10.3s", "hello"}, {"%-10.3s|", "hello"}, {"%.0s", "hello"},   {"%s", ""},
        {"%5s", ""},         {"%.10s", "hi"},       {"[%s]", nullptr},   {"[%.3s]", nullptr},
        {"[%.5s]", nullptr}, {"[%.6s]", nullptr},   {"[%.8s]", nullptr}, {"[%10s]", nullptr},
        {"[%-8s]", nullptr},
    };
    for (const auto &c : cases)
        expect_as_host(c.fmt, c.value);
}

struct star_case {
    const char *fmt;
    int a, b, value;
};

// A negative star width means left-justify in its absolute value, so -4 with 7 gives "7" and three
// spaces. A negative star precision counts as none, so the 0 flag works again: "%0*.*d" with 8,
// -1, 7 gives "00000007", while precision 2 gives six spaces and "07".
TEST(stub_vsnprintf_as_host, star_width_and_precision) {
    // Rows with one star end in an extra "%d", so every row uses up three ints and a single call
    // form serves them all.
    static const star_case int_cases[] = {
        {"%*d|%d", 5, 42, 0},   {"%*d|%d", -4, 7, 0},  {"%-*d|%d", -4, 7, 0},
        {"%.*d|%d", 3, 7, 0},   {"%.*d|%d", -1, 7, 0}, {"%0*d|%d", 5, -42, 0},
        {"%0.*d|%d", -3, 7, 0}, {"%*.*d", 8, 3, 7},    {"%*.*d", -8, 3, 7},
        {"%0*.*d", 8, -1, 7},   {"%0*.*d", 8, 2, 7},   {"%*.*x", 0, 0, 0},
        {"%-*c|%d", 3, 'x', 9},
    };
    for (const auto &c : int_cases)
        expect_as_host(c.fmt, c.a, c.b, c.value);
    expect_as_host("%*s|", 6, "ab");
    expect_as_host("%*s|", -6, "ab");
    expect_as_host("%.*s|", 1, "ab");
    expect_as_host("%.*s|", -1, "ab");
    expect_as_host("%*.*s|", -6, 1, "ab");
}

// Places where the formatter's rules differ from standard C.

struct int_expect {
    const char *fmt;
    int value;
    const char *text;
};

// An unknown or unfinished conversion stops the formatter at its '%': earlier text stays, and
// neither the conversion nor anything after it is written or counted. "%d%y%d" with 4 thus gives
// "4" and length 1. A percent sign with a width or flag, as in "%5%", counts as unknown too.
TEST(stub_vsnprintf_rules, unrecognised_conversion_ends_output) {
    static const int_expect cases[] = {
        {"ab%5%cd", 1, "ab"}, {"ab%-%cd", 1, "ab"}, {"x%", 1, "x"},      {"x%-08.", 1, "x"},
        {"x%-08.3", 1, "x"},  {"x%l", 1, "x"},      {"x%hh", 1, "x"},    {"a%zub", 1, "a"},
        {"a%jdb", 1, "a"},    {"a%tdb", 1, "a"},    {"a%Lfb", 1, "a"},   {"a%qdb", 1, "a"},
        {"a%fb", 1, "a"},     {"a%nb", 1, "a"},     {"a%hhhdb", 1, "a"}, {"a%llldb", 1, "a"},
        {"a%hldb", 1, "a"},   {"a%lhdb", 1, "a"},   {"a%*5db", 1, "a"},  {"%d%y%d", 4, "4"},
        {"a% b", 1, "a"},     {"a%#b", 1, "a"},
    };
    // The value is passed twice because some formats, such as "%d%y%d" and "a%*5db", name more
    // than one argument.
    for (const auto &c : cases)
        expect_formatted(ours(c.fmt, c.value, c.value), c.text, c.fmt);
}

// Unlike standard C, '#' puts the prefix before a zero too, so "%#x" gives "0x0"; only when
// precision 0 leaves no digits does it vanish. The prefix counts towards the width: "%#05x" gives
// "0x" and three zeros. Sign flags have no effect on hexadecimal and octal, nor '#' on decimal.
TEST(stub_vsnprintf_rules, numbers) {
    static const int_expect cases[] = {
        {"%#x", 0, "0x0"},     {"%#X", 0, "0X0"}, {"%#.3x", 0, "0x000"}, {"%#5x", 0, "  0x0"},
        {"%#05x", 0, "0x000"}, {"%#.0x", 0, ""},  {"%#d", 5, "5"},       {"%#u", 5, "5"},
        {"%#i", -5, "-5"},     {"%+x", 5, "5"},   {"% o", 8, "10"},      {"%+X", 255, "FF"},
    };
    for (const auto &c : cases)
        expect_formatted(ours(c.fmt, c.value), c.text, c.fmt);
}

struct pointer_expect {
    const char *fmt;
    // Kept as an integer so the table can hold arbitrary addresses; it is cast to a pointer for
    // the call and never dereferenced.
    uintptr_t value;
    const char *text;
};

// Pointers get 16 digits by default and a prefix only with '#'. That default does not cancel the 0
// flag, so "%020p" fills with zeros up to 20 and "%#020p" has 18 digits after the prefix. An
// explicit precision replaces the 16 but cuts no digits: "%.2p" still prints "1234".
TEST(stub_vsnprintf_rules, pointers) {
    static const pointer_expect cases[] = {
        {"%p", 0x1234, "0000000000001234"},
        {"%#p", 0x1234, "0x0000000000001234"},
        {"%p", 0, "0000000000000000"},
        {"%p", UINTPTR_MAX, "ffffffffffffffff"},
        {"%20p", 0x1234, "    0000000000001234"},
        {"%-20p|", 0x1234, "0000000000001234    |"},
        {"%020p", 0x1234, "00000000000000001234"},
        {"%#020p", 0x1234, "0x000000000000001234"},
        {"%.4p", 0x1234, "1234"},
        {"%.2p", 0x1234, "1234"},
        {"%.0p", 0, ""},
        {"%#.0p", 0, ""},
        {"%+p", 0x1, "0000000000000001"},
    };
    for (const auto &c : cases)
        expect_formatted(ours(c.fmt, reinterpret_cast<void *>(c.value)), c.text, c.fmt);
}

// Zero, sign and '#' flags are accepted for text but change nothing; only '-' and the width
// matter, and padding is made of spaces.
TEST(stub_vsnprintf_rules, text_fields_pad_with_spaces_only) {
    expect_formatted(ours("%05s", "ab"), "   ab", "%05s");
    expect_formatted(ours("%0s", "ab"), "ab", "%0s");
    expect_formatted(ours("%+s", "ab"), "ab", "%+s");
    expect_formatted(ours("% #4s", "ab"), "  ab", "% #4s");
    expect_formatted(ours("%05c", 'A'), "    A", "%05c");
    expect_formatted(ours("%+c", 'A'), "A", "%+c");
    expect_formatted(ours("%0-3c|", 'A'), "A  |", "%0-3c|");
}

// Only a single l selects UTF-16 input. The other modifiers leave %s and %c narrow, so 0x141 is
// cut to its low byte 0x41, 'A'.
TEST(stub_vsnprintf_rules, other_length_modifiers_keep_narrow_text) {
    expect_formatted(ours("%hs", "ab"), "ab", "%hs");
    expect_formatted(ours("%hhs", "ab"), "ab", "%hhs");
    expect_formatted(ours("%lls", "ab"), "ab", "%lls");
    expect_formatted(ours("%hc", 0x141), "A", "%hc");
    expect_formatted(ours("%llc", 0x141), "A", "%llc");
}

// UTF-16 text written as UTF-8.

struct wide_case {
    const char *fmt;
    std::vector<uint16_t> units; // a 0 terminator is appended
    int precision;               // passed only when fmt has ".*"
    // Expected UTF-8. Some literals in the table are split before "A" because a hex escape takes
    // in every hex digit that follows: "\xbdA" would be read as one escape.
    const char *text;
};

// Precision counts UTF-8 bytes, not units, and a character that does not fit ends the text. With
// 0x41, 0x20ac, 0x42 and precision 3, "A" leaves 2 bytes, the next character needs 3, and 0x42 is
// not tried although it would fit. The pair 0xd83d, 0xde00 joins to U+1F600; an unpaired surrogate
// becomes U+FFFD and does not swallow the unit after it.
TEST(stub_vsnprintf_wide, strings) {
    static const wide_case cases[] = {
        {"%ls", {0x41, 0xe9, 0x20ac, 0xd83d, 0xde00}, 0, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"%ls",
         {0x7f, 0x80, 0x7ff, 0x800, 0xffff},
         0,
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        {"%ls", {0xdbff, 0xdfff}, 0, "\xf4\x8f\xbf\xbf"},
        {"%ls", {0xd800, 0xdc00}, 0, "\xf0\x90\x80\x80"},
        {"%ls", {0xdc00}, 0, "\xef\xbf\xbd"},
        {"%ls", {0xd800}, 0, "\xef\xbf\xbd"},
        {"%ls",
         {0xd800, 0x41},
         0,
         "\xef\xbf\xbd"
         "A"},
        {"%ls", {0xde00, 0xd83d}, 0, "\xef\xbf\xbd\xef\xbf\xbd"},
        {"%ls", {0xd83d, 0xd83d, 0xde00}, 0, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"%ls", {}, 0, ""},
        {"%.*ls", {0xe9, 0x41}, 2, "\xc3\xa9"},
        {"%.*ls", {0xe9, 0x41}, 1, ""},
        {"%.*ls",
         {0xe9, 0x41},
         3,
         "\xc3\xa9"
         "A"},
        {"%.*ls", {0xe9, 0x41}, 0, ""},
        {"%.*ls",
         {0xe9, 0x41},
         -1,
         "\xc3\xa9"
         "A"},
        {"%.*ls", {0xd83d, 0xde00}, 3, ""},
        {"%.*ls", {0xd83d, 0xde00}, 4, "\xf0\x9f\x98\x80"},
        {"%.*ls",
         {0xd83d, 0xde00, 0x41},
         5,
         "\xf0\x9f\x98\x80"
         "A"},
        // A high surrogate needs 4 bytes of room even when it becomes U+FFFD.
        {"%.*ls", {0xd800, 0x41}, 3, ""},
        {"%.*ls",
         {0xd800, 0x41},
         4,
         "\xef\xbf\xbd"
         "A"},
        {"%.*ls", {0x41, 0x20ac, 0x42}, 3, "A"},
        {"%.*ls", {0x41, 0x20ac, 0x42}, 4, "A\xe2\x82\xac"},
        {"[%6ls]", {0xe9}, 0, "[    \xc3\xa9]"},
        {"[%-6ls]", {0xe9}, 0, "[\xc3\xa9    ]"},
        {"[%06ls]", {0x41}, 0, "[     A]"},
        {"[%*.*ls]", {0x20ac, 0x20ac}, 5, "[  \xe2\x82\xac]"},
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> units = c.units;
        // With the terminator added, even the empty row passes a valid pointer to a string and not
        // a null one.
        units.push_back(0);
        // "%*.*" has to be looked for first, as it contains ".*" too; otherwise one int would be
        // passed where the format takes two. The width is fixed at 5: with precision 5 only one
        // three-byte character fits, so two spaces come before it.
        formatted got = strstr(c.fmt, "%*.*") ? ours(c.fmt, 5, c.precision, units.data())
                        : strstr(c.fmt, ".*") ? ours(c.fmt, c.precision, units.data())
                                              : ours(c.fmt, units.data());
        expect_formatted(got, c.text, c.fmt);
    }
}

// The placeholder follows the narrow rule: a precision too small for all six characters drops it
// entirely, so "%.3ls" gives nothing between the brackets.
TEST(stub_vsnprintf_wide, null_strings_print_narrow_placeholder) {
    const uint16_t *none = nullptr;
    expect_formatted(ours("[%ls]", none), "[(null)]", "%ls");
    expect_formatted(ours("[%.3ls]", none), "[]", "%.3ls");
    expect_formatted(ours("[%.6ls]", none), "[(null)]", "%.6ls");
    expect_formatted(ours("[%8ls]", none), "[  (null)]", "%8ls");
}

// Only the low 16 bits count, so 0x100e9 prints as 0xe9, and half a surrogate pair becomes U+FFFD.
// A zero prints nothing, whereas "%c" stores a NUL. Width counts bytes: 3 less the 2 bytes of 0xe9
// leaves one space. Precision is ignored, so "%.1lc" still writes both bytes.
TEST(stub_vsnprintf_wide, characters) {
    static const int_expect cases[] = {
        {"%lc", 0xe9, "\xc3\xa9"},
        {"%lc", 0x100e9, "\xc3\xa9"},
        {"%lc", 0x41, "A"},
        {"%lc", 0x20ac, "\xe2\x82\xac"},
        {"%lc", 0xd83d, "\xef\xbf\xbd"},
        {"%lc", 0xdc00, "\xef\xbf\xbd"},
        {"[%lc]", 0, "[]"},
        {"[%3lc]", 0xe9, "[ \xc3\xa9]"},
        {"[%-3lc]", 0xe9, "[\xc3\xa9 ]"},
        {"%.1lc", 0xe9, "\xc3\xa9"},
    };
    for (const auto &c : cases)
        expect_formatted(ours(c.fmt, c.value), c.text, c.fmt);
}

// A precision that ends exactly at the end of an unterminated buffer (as the
// command-line conversion passes its load options) must not read beyond it:
// the text sits right before an inaccessible page.
class guarded_text : public ::testing::Test {
  protected:
    void SetUp() override {
        // Protection works on whole pages, so the page size is asked for at run time.
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *m =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        base = static_cast<char *>(m);
        // Any access to the second page now faults, so a read past the text crashes the test
        // instead of passing unnoticed.
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    void TearDown() override { munmap(base, 2 * page); }

    // Copies bytes so that they end at the guard page.
    void *place(const void *bytes, size_t n) {
        // The last byte lands directly before the guard page: 8 bytes start at offset page - 8. n
        // must not exceed one page, and it should be a multiple of the element size to keep the
        // pointer aligned.
        char *p = base + page - n;
        memcpy(p, bytes, n);
        return p;
    }

    size_t page = 0;
    char *base = nullptr;
};

TEST_F(guarded_text, wide_precision_stops_at_buffer_end) {
    const uint16_t units[] = {0x41, 0xe9, 0xd83d, 0xde00};
    auto *text = static_cast<const uint16_t *>(place(units, sizeof units));
    char out[32];
    // The characters take 1 + 2 + 4 = 7 bytes, which uses up the precision exactly. The formatter
    // must stop there without fetching another unit to look for a terminator.
    EXPECT_EQ(stub_snprintf(out, sizeof out, "%.*ls", 7, text), 7);
    EXPECT_STREQ(out, "A\xc3\xa9\xf0\x9f\x98\x80");
}

TEST_F(guarded_text, narrow_precision_stops_at_buffer_end) {
    auto *text = static_cast<const char *>(place("abcd", 4));
    char out[32];
    // The precision equals the bytes available, so a formatter that first searched for the NUL
    // would run into the guard page.
    EXPECT_EQ(stub_snprintf(out, sizeof out, "%.*s", 4, text), 4);
    EXPECT_STREQ(out, "abcd");
}

// Truncation: the stored text is cut and terminated, the result stays the
// full length, and nothing at or past `size` is touched.

constexpr unsigned char FILL = 0x7e;

struct truncation_case {
    size_t size;
    // Includes the terminator and any bytes left at the fill value, so its length always equals
    // size.
    std::string stored; // bytes 0 .. size-1 expected after the call
};

template <typename A>
void check_truncation(const char *fmt, A arg, int full, const std::vector<truncation_case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(fmt) + " size " + std::to_string(c.size));
        // Sizes in the tables must not exceed 64. The part of the buffer past the given size is
        // the area checked for stray writes.
        unsigned char buf[64];
        memset(buf, FILL, sizeof buf);
        // The result is the length the full text would have, so it is the same for every size in
        // the table.
        EXPECT_EQ(stub_snprintf(reinterpret_cast<char *>(buf), c.size, fmt, arg), full);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.size), c.stored);
        for (size_t i = c.size; i < sizeof buf; i++)
            ASSERT_EQ(buf[i], FILL) << "byte " << i;
    }
}

// Size 5 keeps four characters and a NUL. Size 9 is one short for the nine characters and loses
// the last, size 10 fits exactly, and size 12 leaves two fill bytes untouched. Size 0 writes
// nothing, not even a terminator.
TEST(stub_vsnprintf_truncation, narrow_text_is_cut_by_bytes) {
    check_truncation("abc%sdef", "XYZ", 9,
                     {
                         {0, ""},
                         {1, std::string(1, '\0')},
                         {2, std::string("a\0", 2)},
                         {5, std::string("abcX\0", 5)},
                         {9, std::string("abcXYZde\0", 9)},
                         {10, std::string("abcXYZdef\0", 10)},
                         {12, std::string("abcXYZdef\0\x7e\x7e", 12)},
                     });
}

// The 16 digits exceed the width of 8, so with the bar the length is 17. Size 17 stores all digits
// but loses the bar to the terminator.
TEST(stub_vsnprintf_truncation, padding_and_digits_are_cut_by_bytes) {
    check_truncation("%8p|", reinterpret_cast<void *>(0x12), 17,
                     {
                         {4, std::string("000\0", 4)},
                         {17, std::string("0000000000000012\0", 17)},
                         {18, std::string("0000000000000012|\0", 18)},
                     });
}

TEST(stub_vsnprintf_truncation, null_buffer_with_size_zero_counts_only) {
    // With size 0 the buffer is never written, so it may be null and the call just measures:
    // "answer=42" has 9 characters.
    EXPECT_EQ(stub_snprintf(nullptr, 0, "%s=%d", "answer", 42), 9);
    const uint16_t euro[] = {0x20ac, 0};
    // Counted in UTF-8 bytes: 3 for the first character and 2 for the second.
    EXPECT_EQ(stub_snprintf(nullptr, 0, "%ls%lc", euro, 0xe9), 5);
}

// A character that would be split is left out, and a NUL goes where it would have begun as well as
// in the last byte of the buffer. With size 5 the three bytes would need indexes 2 to 4, but 4 is
// kept for the terminator: index 2 gets a NUL, index 3 keeps its fill value and index 4 gets a
// NUL.
TEST(stub_vsnprintf_truncation, multibyte_character_is_stored_whole_or_not_at_all) {
    const uint16_t euro[] = {0x20ac, 0};
    const std::string e = "\xe2\x82\xac";
    const char x = static_cast<char>(FILL);
    // "ab" + 3 bytes: the character's first byte sits at index 2.
    check_truncation("ab%ls", euro, 5,
                     {
                         {6, "ab" + e + std::string(1, '\0')},
                         {5, std::string("ab\0", 3) + x + std::string(1, '\0')},
                         {4, std::string("ab\0\0", 4)},
                         {3, std::string("ab\0", 3)},
                     });
    // Four bytes for the pair and one for 'A'. Size 5 holds the pair and the terminator. In size 4
    // the pair would leave no room for a NUL, so index 0 ends the string, the two middle bytes
    // stay untouched and index 3 is NUL.
    const uint16_t pair[] = {0xd83d, 0xde00, 0x41, 0};
    check_truncation("%ls", pair, 5,
                     {
                         {6, "\xf0\x9f\x98\x80"
                             "A" +
                                 std::string(1, '\0')},
                         {5, "\xf0\x9f\x98\x80" + std::string(1, '\0')},
                         {4, std::string("\0", 1) + x + x + std::string(1, '\0')},
                     });
    check_truncation("a%lc", 0xe9, 3,
                     {
                         {4, "a\xc3\xa9" + std::string(1, '\0')},
                         {3, std::string("a\0\0", 3)},
                     });
}

// Absurd widths, precisions and totals: the result saturates, storing stays
// inside the buffer and the work stays bounded by the buffer size.

TEST(stub_vsnprintf_limits, digit_width_saturates_instead_of_wrapping) {
    char buf[8];
    // 2^32 + 3 would wrap to a width of 3.
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%4294967299d", 5), INT_MAX);
    // Seven spaces fill the buffer; the digit belongs at the far end of the field and is counted
    // but not stored.
    EXPECT_STREQ(buf, "       ");
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%-99999999999999d", 5), INT_MAX);
    // Left-justified, the digit comes first and the padding is what gets cut.
    EXPECT_STREQ(buf, "5      ");
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%2147483647d", 5), INT_MAX);
    EXPECT_STREQ(buf, "       ");
}

TEST(stub_vsnprintf_limits, digit_precision_saturates_instead_of_wrapping) {
    char buf[8];
    // 2^32 + 2 would wrap to a precision of 2.
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%.4294967298s|", "abcdef"), 7);
    // For a string, precision is just an upper limit, so a saturated one leaves the text whole:
    // six characters and the bar make 7.
    EXPECT_STREQ(buf, "abcdef|");
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%.4294967298d", 5), INT_MAX);
    // For a number, precision is a minimum of digits, so the saturated value yields a run of
    // leading zeros.
    EXPECT_STREQ(buf, "0000000");
}

// A negative star width is negated to get its size, but INT_MIN has no positive counterpart in
// int. The width must end up at INT_MAX with left alignment, not stay negative.
TEST(stub_vsnprintf_limits, most_negative_star_width_left_justifies) {
    char buf[8];
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%*d", INT_MIN, 7), INT_MAX);
    EXPECT_STREQ(buf, "7      ");
}

TEST(stub_vsnprintf_limits, huge_precision_does_not_turn_into_padding) {
    char buf[8];
    // Width 0 minus prefix and precision must stay negative, not wrap to a
    // huge run of spaces before the prefix.
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%#.*x", INT_MAX, 1), INT_MAX);
    EXPECT_STREQ(buf, "0x00000");
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%+.*d", INT_MAX, 1), INT_MAX);
    EXPECT_STREQ(buf, "+000000");
    // The sign comes on top of INT_MAX digits, so the field is one longer than its width: no
    // padding precedes the '-', and the total is capped at INT_MAX.
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%*.*d", INT_MAX, INT_MAX, -1), INT_MAX);
    EXPECT_STREQ(buf, "-000000");
}

TEST(stub_vsnprintf_limits, total_beyond_32_bits_saturates_and_keeps_text) {
    char buf[8];
    // Three maximal fields make more than 2^32 bytes: a 32-bit position
    // would wrap and store the last field over the first.
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "ab%*d%*d%*dX", INT_MAX, 1, INT_MAX, 2, INT_MAX, 3),
              INT_MAX);
    // "ab" and the first five spaces of the first field take up the seven usable bytes; the later
    // fields must not touch them.
    EXPECT_STREQ(buf, "ab     ");
    // The same cap applies when the text is only being measured.
    EXPECT_EQ(stub_snprintf(nullptr, 0, "%*d%*d%*d", INT_MAX, 1, INT_MAX, 2, INT_MAX, 3), INT_MAX);
}

TEST(stub_vsnprintf_limits, wide_string_with_huge_width) {
    const uint16_t euro[] = {0x20ac, 0};
    char buf[8];
    EXPECT_EQ(stub_snprintf(buf, sizeof buf, "%-*ls", INT_MAX, euro), INT_MAX);
    // The character's 3 bytes and 4 spaces make up the 7 usable bytes, so padding is cut to the
    // room that is left.
    EXPECT_STREQ(buf, "\xe2\x82\xac    ");
}

// The caller's argument list is copied, so it can be used again.

int format_twice(char *first, char *second, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Both calls get the same list with no va_copy or restart in between, so the second can be
    // right only if the first left the list where it was. Where va_list is an array type, as in
    // the x86-64 System V ABI, a callee that read from it directly would advance it for the caller
    // as well.
    stub_vsnprintf(first, size, fmt, ap);
    stub_vsnprintf(second, size, fmt, ap);
    // Reads the first variadic argument, provided that neither call moved the list, so callers
    // must pass an int first.
    int next = va_arg(ap, int);
    va_end(ap);
    return next;
}

TEST(stub_vsnprintf_args, caller_list_is_not_consumed) {
    char a[32], b[32];
    // Getting 42 back means the list still points at its first argument after two complete
    // formatting runs.
    EXPECT_EQ(format_twice(a, b, sizeof a, "%d %s %lld", 42, "x", 7LL), 42);
    EXPECT_STREQ(a, "42 x 7");
    EXPECT_STREQ(b, "42 x 7");
}

TEST(stub_vsnprintf_args, many_mixed_arguments_in_order) {
    // More arguments than registers carry, so the rest come from the stack.
    const uint16_t w[] = {0xe9, 0};
    char buf[128];
    int n =
        stub_snprintf(buf, sizeof buf, "%d %u %lld %s %c %ls %x %p %hhd %*d %.*s %llx", -1, 2u, 3LL,
                      "four", '5', w, 6u, reinterpret_cast<void *>(7), 8, 3, 9, 2, "tenth", 11ULL);
    // The star arguments are taken in line with the rest: 3 and 9 give "  9", 2 and "tenth" give
    // "te", and 11 is left for the final "b". One argument skipped or read at the wrong width
    // would shift every field after it.
    EXPECT_STREQ(buf, "-1 2 3 four 5 \xc3\xa9 6 0000000000000007 8   9 te b");
    // strlen can confirm the result here because the text has no inner NUL and fits the buffer.
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
}

} // namespace
