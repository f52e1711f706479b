// Tests of command-line scanning and number parsing (base/cmdline.cpp).
#include "base/cmdline.h"

#include "boot/boot_params.h"
#include "tests/unit/fakes/phys_mem_fake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the lookup of options in a command line held in fake physical memory, and the splitting
// and number parsing that work on plain strings. The lookup tests place a line at a physical
// address and either pass that address directly or store it in a boot parameter record that the
// fixture makes active. Most checks run over tables whose rows give the input, the expected result
// and how far the parser should get. Guard bytes and marker values around the outputs show writes
// that should not happen. Tests that place several lines at one address reset the memory fake
// between them.
constexpr uint64_t LINE_ADDR = 0x20000;
// The scan window is counted from the 16-byte boundary at or below the line, so a line that starts
// off the boundary has less of it: at 0x4000f only 0xfff1 bytes remain.
constexpr uint64_t WINDOW = 0x10000;

// Places a NUL-terminated command line at a physical address.
uint64_t place_line(uint64_t addr, const std::string &text) {
    // One byte more than the text is allocated. The copy does not write it, and the lookups read
    // it as the terminating NUL.
    unsigned char *mem = phys_fake_alloc(addr, text.size() + 1);
    std::memcpy(mem, text.data(), text.size());
    return addr;
}

// Gives each test an active record whose command line address is zero, meaning no line at all
// until use_line_at is called. The active pointer refers to a member of the fixture, so TearDown
// clears it before the record goes away.
class CmdlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        phys_fake_reset();
        record = {};
        active_boot_params = &record;
    }
    void TearDown() override {
        active_boot_params = nullptr;
        phys_fake_reset();
    }
    void use_line_at(uint64_t addr) {
        // The address is split over two 32-bit fields: 0x100002000 is stored as 0x2000 here and 1
        // in the extension field.
        record.hdr.cmd_line_ptr = static_cast<uint32_t>(addr);
        record.ext_cmd_line_ptr = static_cast<uint32_t>(addr >> 32);
    }
    boot_params record;
};

// --- value lookup ---

struct value_case {
    const char *line;
    const char *option;
    // Size passed to the lookup, with the terminating NUL counted in it.
    int bufsize;
    // Full length of the value even when the buffer cut it short, or -1 when the option is absent.
    int result;
    const char *stored;
};

// The last match wins, so the first row yields the 13 characters of the second console option. A
// value is cut to bufsize - 1 characters: with size 8, the 19 characters of "serial,0x3f8,115200"
// are stored as "serial,". Space and control bytes such as 0x01 end a value, while 0x7f and 0xe9
// belong to it. A bare word without '=' does not count as an option with a value.
const value_case value_cases[] = {
    {"console=ttyS0 console=uart,io,0x3f8", "console", 64, 13, "uart,io,0x3f8"},
    {"earlyprintk=serial,0x3f8,115200", "earlyprintk", 8, 19, "serial,"},
    {"earlyprintk=serial", "earlyprintk", 7, 6, "serial"},
    {"earlyprintk=serial", "earlyprintk", 6, 6, "seria"},
    {"acpi=off", "acpi", 1, 3, ""},
    {"quiet", "console", 16, -1, ""},
    {"", "console", 16, -1, ""},
    {"xconsole=a consolex=b console", "console", 16, -1, ""},
    {"console=", "console", 16, 0, ""},
    {"console= quiet", "console", 16, 0, ""},
    {"a=long a=s", "a", 16, 1, "s"},
    {"a=1 ab=2 a", "a", 16, 1, "1"},
    {"a==x", "a", 16, 2, "=x"},
    {"=abc a=b", "", 16, 3, "abc"},
    {"a=b", "", 16, -1, ""},
    {"\tacpi_rsdp=0x1000\x01rest", "acpi_rsdp", 19, 6, "0x1000"},
    {"acpi=\xe9t\x7f\x20x", "acpi", 16, 3, "\xe9t\x7f"},
    {"mem_encrypt=on", "mem_encrypt=on", 16, -1, ""},
};

TEST_F(CmdlineTest, ValueLookupTable) {
    for (const value_case &c : value_cases) {
        SCOPED_TRACE(std::string("line '") + c.line + "' option '" + c.option + "' size " +
                     std::to_string(c.bufsize));
        place_line(LINE_ADDR, c.line);
        // One byte larger than the size passed on, so the last 'Z' shows a write past the end.
        std::vector<char> buf(c.bufsize + 1, 'Z');
        EXPECT_EQ(find_option_value_in(LINE_ADDR, c.option, buf.data(), c.bufsize), c.result);
        EXPECT_STREQ(buf.data(), c.stored);
        EXPECT_EQ(buf[c.bufsize], 'Z') << "wrote past the buffer";
        phys_fake_reset();
    }
}

// Without room not even a NUL may be stored, yet the return value still tells the length (5 for
// "ttyS0") or the absence of the option.
TEST_F(CmdlineTest, ValueLookupWithoutRoomLeavesBufferAlone) {
    place_line(LINE_ADDR, "console=ttyS0");
    for (int size : {0, -1, -100}) {
        char buf[4] = {'Z', 'Z', 'Z', 'Z'};
        EXPECT_EQ(find_option_value_in(LINE_ADDR, "console", buf, size), 5);
        EXPECT_EQ(find_option_value_in(LINE_ADDR, "absent", buf, size), -1);
        for (char b : buf)
            EXPECT_EQ(b, 'Z') << "size " << size;
    }
}

TEST_F(CmdlineTest, NoCommandLine) {
    char buf[4] = {'Z', 'Z', 'Z', 'Z'};
    // Address 0 means there is no line. The buffer then stays as it was, whereas an option missing
    // from an existing line stores an empty string.
    EXPECT_EQ(find_option_value_in(0, "console", buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 'Z');
    // -1 tells a missing command line apart from 0, which means that the line lacks the flag.
    EXPECT_EQ(find_option_flag_in(0, "nokaslr"), -1);
    EXPECT_EQ(command_line_address(), 0u);
    EXPECT_EQ(find_option_flag("nokaslr"), -1);
    EXPECT_EQ(find_option_value("console", buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 'Z');
}

// --- flag lookup ---

struct flag_case {
    const char *line;
    const char *option;
    // Position of the word counted from 1, so that 0 can mean absent.
    int result;
};

// Here the first match wins, unlike the value lookup: "quiet quiet" gives 1. In the first row
// "root=/dev/sda" takes 13 characters and the space is the 14th, so the flag is at 15. The whole
// word has to match, "=value" included, so "nokaslr=1" is not "nokaslr". Control bytes separate
// words, but 0x80 is part of one.
const flag_case flag_cases[] = {
    {"root=/dev/sda nokaslr", "nokaslr", 15},
    {"nokaslr", "nokaslr", 1},
    {"nokaslr=1 xnokaslr nokasl nokaslrx", "nokaslr", 0},
    {"nok nokaslr", "nokaslr", 5},
    {"quiet quiet", "quiet", 1},
    {"mem_encrypt=off mem_encrypt=on", "mem_encrypt=on", 17},
    {"mem_encrypt=off mem_encrypt=on", "mem_encrypt=off", 1},
    {"\tno5lvl\x01", "no5lvl", 2},
    {"a\x80 no5lvl", "no5lvl", 4},
    {"", "nokaslr", 0},
    {"   ", "nokaslr", 0},
    {"quiet", "", 0},
    {"a b", "a b", 0},
};

TEST_F(CmdlineTest, FlagLookupTable) {
    for (const flag_case &c : flag_cases) {
        SCOPED_TRACE(std::string("line '") + c.line + "' option '" + c.option + "'");
        place_line(LINE_ADDR, c.line);
        EXPECT_EQ(find_option_flag_in(LINE_ADDR, c.option), c.result);
        phys_fake_reset();
    }
}

// --- the record's command line ---

TEST_F(CmdlineTest, CommandLineAboveFourGiB) {
    constexpr uint64_t high = 0x100002000ull;
    // A decoy at the low 32 bits of the real address. A lookup that dropped the high half would
    // find "quiet" and "low" here.
    place_line(0x2000, "quiet console=low");
    place_line(high, "nokaslr console=high");
    use_line_at(high);

    EXPECT_EQ(command_line_address(), high);
    EXPECT_EQ(find_option_flag("nokaslr"), 1);
    EXPECT_EQ(find_option_flag("quiet"), 0);
    char buf[16];
    EXPECT_EQ(find_option_value("console", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "high");
}

TEST_F(CmdlineTest, WindowThatWouldWrapPastTopOfAddressSpace) {
    // The window of a line in the last 64 KiB would end beyond 2^64.
    constexpr uint64_t top = 0xfffffffffffff005ull;
    // The text itself fits below the top of the address space; only an end computed as start plus
    // window size would wrap to a small address and stop the scan at once.
    place_line(top, "quiet nokaslr console=x");
    EXPECT_EQ(find_option_flag_in(top, "nokaslr"), 7);
    char buf[4];
    EXPECT_EQ(find_option_value_in(top, "console", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "x");
}

// --- the end of the scan window ---

// A command line with no NUL that fills its whole window; `tail` goes in the
// bytes just past the window, where no lookup may read.
uint64_t place_window_line(uint64_t addr, const std::string &end_of_window,
                           const std::string &tail) {
    // For 0x40007 this gives 0x10000 - 7 = 0xfff9 bytes.
    uint64_t window = WINDOW - (addr & 0xf);
    unsigned char *mem = phys_fake_alloc(addr, window + tail.size() + 1);
    // The filler has neither separators nor a NUL, so nothing but the window limit can end the
    // scan.
    std::memset(mem, 'a', window);
    // Aligned to the right, so that its last character is the last byte of the window.
    std::memcpy(mem + window - end_of_window.size(), end_of_window.data(), end_of_window.size());
    std::memcpy(mem + window, tail.data(), tail.size());
    return window;
}

TEST_F(CmdlineTest, LookupsStopAtWindowEnd) {
    for (uint64_t addr : {0x40000ull, 0x40007ull, 0x4000full}) {
        SCOPED_TRACE(addr);
        // A lookup that read on would see "abc" as the value and find the flag in the tail.
        uint64_t window = place_window_line(addr, " console=ab", "c nokaslr ");
        char buf[8];
        // A value cut off by the window's end still counts, in contrast to the flag below.
        EXPECT_EQ(find_option_value_in(addr, "console", buf, sizeof buf), 2);
        EXPECT_STREQ(buf, "ab");
        EXPECT_EQ(find_option_flag_in(addr, "nokaslr"), 0);
        phys_fake_reset();

        // A flag whose word reaches the window's end is not seen, although
        // the byte after the window would end the word.
        place_window_line(addr, " nokaslr", " ");
        EXPECT_EQ(find_option_flag_in(addr, "nokaslr"), 0);
        phys_fake_reset();

        // One byte earlier, the separator still lies inside the window.
        place_window_line(addr, " nokaslr ", "");
        // The nine characters " nokaslr " end the window, so the word starts at offset window - 8,
        // which is window - 7 when counted from 1. At 0x40000 that is 65529.
        EXPECT_EQ(find_option_flag_in(addr, "nokaslr"), static_cast<int>(window - 7));
        phys_fake_reset();
    }
}

TEST_F(CmdlineTest, FlagBeforeUnterminatedWindow) {
    place_window_line(LINE_ADDR, "", "");
    unsigned char *mem = static_cast<unsigned char *>(phys_ptr(LINE_ADDR, 8));
    // Replaces the first eight filler bytes, so the flag has its separator although the line as a
    // whole has no NUL.
    std::memcpy(mem, "nokaslr ", 8);
    EXPECT_EQ(find_option_flag_in(LINE_ADDR, "nokaslr"), 1);
    EXPECT_EQ(find_option_flag_in(LINE_ADDR, "quiet"), 0);
}

// --- skip_whitespace, split_next_param, list_has_word ---

TEST(SkipWhitespace, StopsAtFirstCharacterWithoutSpaceClass) {
    // The byte 0xa0 counts as space along with the ASCII blanks, while control characters such as
    // 0x1c and 0x01 stop the skip.
    struct {
        const char *text;
        size_t skipped;
    } cases[] = {
        {" \t\n\v\f\r\xa0x", 7}, {"", 0}, {"x ", 0}, {"\x1c", 0}, {"  \x01", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(skip_whitespace(c.text), c.text + c.skipped) << c.text;
}

// One split of a writable text into name and value. The returned pointer has already passed the
// blanks after the token, so "a=b\t\t c" leaves "c".
struct split_case {
    const char *text;
    const char *param;
    const char *value; // null: no value
    const char *rest;  // the text at the returned pointer
};

// The first '=' after the first character separates name and value, so "=a" is a plain name and
// "a==b" has the value "=b". Quotes keep blanks inside a token, but they are removed only where
// they open the token or its value: a"b" keeps them. Leading blanks are not skipped and yield an
// empty name.
const split_case split_cases[] = {
    {"a b", "a", nullptr, "b"},
    {"\"a b\"", "a b", nullptr, ""},
    {"opt=\"x y\" z", "opt", "x y", "z"},
    {"  ", "", nullptr, ""},
    {"", "", nullptr, ""},
    {" \t x", "", nullptr, "x"},
    {"=a b", "=a", nullptr, "b"},
    {"a==b", "a", "=b", ""},
    {"a=b\t\t c", "a", "b", "c"},
    {"\"a=b\" c", "a", "b", "c"},
    {"a\"b\" c", "a\"b\"", nullptr, "c"},
    {"a=b\" c", "a", "b\" c", ""},
    // Unterminated quotes run to the end of the text.
    {"\"abc def", "abc def", nullptr, ""},
    {"opt=\"x y", "opt", "x y", ""},
    {"\"", "", nullptr, ""},
    {"\"\"", "", nullptr, ""},
    {"a=\"", "a", "", ""},
    {"a=\" b", "a", " b", ""},
    {"\" a", " a", nullptr, ""},
};

TEST(SplitNextParam, Table) {
    for (const split_case &c : split_cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        size_t len = std::strlen(c.text);
        // Guard bytes after the NUL catch a write or a token running past it.
        std::vector<char> buf(c.text, c.text + len);
        // The NUL stands at len and the guards at len + 1 and len + 2; the final NUL ends any
        // string comparison that strays into them.
        buf.insert(buf.end(), {'\0', 'G', 'G', '\0'});
        char *param = nullptr;
        // Starts out non-null, so that the check for a missing value proves that the call stored
        // null.
        char *value = reinterpret_cast<char *>(1);
        char *next = split_next_param(buf.data(), &param, &value);
        // The bounds come first and are fatal, because the comparisons below read through the
        // returned pointer.
        ASSERT_GE(next, buf.data());
        ASSERT_LE(next, buf.data() + len);
        EXPECT_STREQ(param, c.param);
        if (c.value) {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_STREQ(next, c.rest);
        EXPECT_EQ(buf[len + 1], 'G');
        EXPECT_EQ(buf[len + 2], 'G');
    }
}

TEST(SplitNextParam, WalksAWholeLineAsCallersDo) {
    char line[] = "  root=/dev/sda quiet \"dyndbg=file x +p\" opt=\"a b\" -- init=x";
    std::vector<std::pair<std::string, std::string>> got;
    // Needed before the first split, which would take the leading blanks as an empty name.
    char *p = skip_whitespace(line);
    while (*p) {
        char *param, *value;
        p = split_next_param(p, &param, &value);
        got.emplace_back(param, value ? value : "<none>");
        // Only a bare "--" ends the walk. The split has already moved p past it, so p is left at
        // the text that follows.
        if (!value && std::strcmp(param, "--") == 0)
            break;
    }
    std::vector<std::pair<std::string, std::string>> want = {
        {"root", "/dev/sda"}, {"quiet", "<none>"}, {"dyndbg", "file x +p"},
        {"opt", "a b"},       {"--", "<none>"},
    };
    EXPECT_EQ(got, want);
    EXPECT_STREQ(p, "init=x");
}

// The list is separated by commas and an item must match in full: "onx" and "xon" do not contain
// "on". Empty items, as in "x,,on", are passed over.
TEST(ListHasWord, Table) {
    struct {
        const char *list;
        const char *word;
        bool found;
    } cases[] = {
        {"on", "on", true},
        {"off,on", "on", true},
        {"onx", "on", false},
        {"o", "on", false},
        {"", "on", false},
        {"x,,on", "on", true},
        {",", "on", false},
        {"debugx,debug", "debug", true},
        {"nochunk,debug", "nochunk", true},
        {"xon,onx,", "on", false},
        {"on,", "on", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list_has_word(c.list, c.word), c.found) << c.list << " / " << c.word;
}

// --- numbers ---

struct unsigned_case {
    const char *text;
    unsigned base;
    uint64_t value;
    // Number of characters consumed, checked through the end pointer.
    size_t end;
};

// Base 0 picks the base from the prefix: "0x" before a hex digit means 16, a leading 0 means 8. So
// "019" stops at the 9 with the value 1, and a bare "0x" is the octal number 0 with the x left
// over. With base 16 given, the prefix is consumed even without digits. A value of 2^64 wraps to 0
// here without an error.
const unsigned_case unsigned_cases[] = {
    {"0x", 0, 0, 1},
    {"0x1f", 0, 31, 4},
    {"0X1F", 0, 31, 4},
    {"019", 0, 1, 2},
    {"0xz", 0, 0, 1},
    {"123abc", 0, 123, 3},
    {"", 0, 0, 0},
    {"abc", 0, 0, 0},
    {"-1", 0, 0, 0},
    {"ff", 16, 255, 2},
    {"0xfg", 16, 15, 3},
    {"0x", 16, 0, 2},
    {"777", 8, 511, 3},
    {"8", 8, 0, 0},
    {"0x10", 10, 0, 1},
    {"18446744073709551615", 10, UINT64_MAX, 20},
    {"18446744073709551616", 10, 0, 20},
    {"fz", 36, 15, 1},
    {"101", 2, 5, 3},
};

TEST(ParseUnsignedAuto, Table) {
    for (const unsigned_case &c : unsigned_cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' base " + std::to_string(c.base));
        char *end = nullptr;
        EXPECT_EQ(parse_unsigned_auto(c.text, &end, c.base), c.value);
        EXPECT_EQ(end, c.text + c.end);
        EXPECT_EQ(parse_unsigned_auto(c.text, nullptr, c.base), c.value);
    }
}

// One leading minus is accepted. A second one ends the number, giving 0 with only the first
// character consumed.
TEST(ParseSignedAuto, Table) {
    struct {
        const char *text;
        int64_t value;
        size_t end;
    } cases[] = {
        {"-12", -12, 3}, {"12", 12, 2}, {"-0x10", -16, 5},
        {"-", 0, 1},     {"--1", 0, 1}, {"-9223372036854775808", INT64_MIN, 20},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        EXPECT_EQ(parse_signed_auto(c.text, &end, 0), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end) << c.text;
    }
}

// -34 reports a value beyond 64 bits and -22 malformed text. Overflow takes precedence: twenty
// nines followed by an x give -34. One leading plus and one trailing newline are allowed, a
// trailing space is not, and a failure leaves the output as it was.
TEST(ParseUnsignedChecked, Table) {
    constexpr uint64_t untouched = 0x5a5a5a5a5a5a5a5aull;
    struct {
        const char *text;
        unsigned base;
        int result;
        uint64_t value;
    } cases[] = {
        {"18446744073709551616", 10, -34, untouched},
        {"18446744073709551615", 10, 0, UINT64_MAX},
        {"99999999999999999999x", 10, -34, untouched},
        {"12\n", 10, 0, 12},
        {"12 ", 10, -22, untouched},
        {"12\n\n", 10, -22, untouched},
        {"", 10, -22, untouched},
        {"+", 10, -22, untouched},
        {"+12", 10, 0, 12},
        {"++12", 10, -22, untouched},
        {"-1", 10, -22, untouched},
        {"0x", 16, -22, untouched},
        {"0x1000", 16, 0, 0x1000},
        {"1000", 16, 0, 0x1000},
        {"0x", 0, -22, untouched},
        {"017", 0, 0, 15},
        {"0xffffffffffffffff", 16, 0, UINT64_MAX},
        {"0x10000000000000000", 16, -34, untouched},
        {"0xfffffffffffffff0", 0, 0, 0xfffffffffffffff0ull},
        // Base 36: 5 x 36^11 fits, 5 x 36^12 does not, although 5 x 36^11
        // lies below 2^60.
        {"500000000000", 36, 0, 5ull * 131621703842267136ull},
        {"5000000000000", 36, -34, untouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' base " + std::to_string(c.base));
        uint64_t out = untouched;
        EXPECT_EQ(parse_unsigned_checked(c.text, c.base, &out), c.result);
        EXPECT_EQ(out, c.value);
    }
}

// Each suffix multiplies by a further power of 1024 and is taken in upper or lower case. An
// unknown letter stays unread, so "4X" is 4 with one character consumed.
TEST(ParseSizeSuffix, Table) {
    struct {
        const char *text;
        uint64_t value;
        size_t end;
    } cases[] = {
        {"4G", 0x100000000ull, 2},
        {"4X", 4, 1},
        {"4k", 4096, 2},
        {"0x10M", 16ull << 20, 5},
        {"3p", 3ull << 50, 2},
        {"2t", 2ull << 40, 2},
        {"1E", 1ull << 60, 2},
        {"15e,", 15ull << 60, 3},
        {"K", 0, 0}, // no digits: no number, the suffix is not read either
        {"m,", 0, 0},
        {"0x", 0, 1},
        {"512", 512, 3},
        // Sizes beyond 64 bits saturate instead of wrapping to 0 or a
        // small number.
        {"16E", UINT64_MAX, 3},
        {"17179869184G", UINT64_MAX, 12},
        {"17179869183G", 17179869183ull << 30, 12},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        EXPECT_EQ(parse_size_suffix(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end) << c.text;
        EXPECT_EQ(parse_size_suffix(c.text, nullptr), c.value) << c.text;
    }
}

TEST(ParseIntItem, Table) {
    struct {
        const char *text;
        // 0 for no number, 1 for a number alone, 2 when a comma follows and is consumed, 3 when a
        // '-' follows. The '-' stays unread, so "5-8" leaves the cursor on it.
        int result;
        int value; // stored only when result > 0
        size_t rest;
    } cases[] = {
        {"", 0, 0, 0},      {"x", 0, 0, 0},           {"-x", 0, 0, 0},    {"12", 1, 12, 2},
        {"12,3", 2, 12, 3}, {"5-8", 3, 5, 1},         {"-3,4", 2, -3, 3}, {"0x10;", 1, 16, 4},
        {"010", 1, 8, 3},   {"4294967297", 1, 1, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *p = const_cast<char *>(c.text);
        int out = 777;
        EXPECT_EQ(parse_int_item(&p, &out), c.result);
        // Without a number the output must keep its marker. 4294967297 is 2^32 + 1 and is stored
        // as 1, the part that fits an int.
        EXPECT_EQ(out, c.result ? c.value : 777);
        EXPECT_EQ(p, c.text + c.rest);
        // The first call moved the cursor, so it goes back to the start for the call without an
        // output.
        p = const_cast<char *>(c.text);
        EXPECT_EQ(parse_int_item(&p, nullptr), c.result);
    }
    char *none = nullptr;
    EXPECT_EQ(parse_int_item(&none, nullptr), 0);
}

struct int_list_case {
    const char *text;
    // Slots in the array including the one for the count, so at most n - 1 values fit.
    int n;
    std::vector<int> want; // ints[0] (the count) and the values
    size_t rest;
};

// A backward range adds nothing to the count and stops the parse, although its lower bound is
// already stored: "5-3" gives count 0 with 5 in slot 1, and the rest starts at the 3.
const int_list_case int_list_cases[] = {
    {"1,3,5-8", 10, {6, 1, 3, 5, 6, 7, 8}, 7},
    {"7", 10, {1, 7}, 1},
    {"", 10, {0}, 0},
    {"x", 10, {0}, 0},
    {"1,2,", 10, {2, 1, 2}, 4},
    {"1,2,3,4", 4, {3, 1, 2, 3}, 6},
    {"5-3", 10, {0, 5}, 2},
    {"1,5-3", 10, {1, 1, 5}, 4},
    {"-2--1", 10, {2, -2, -1}, 5},
    {"9", 1, {0}, 0},
    // A range longer than the room left: the count stays within the array.
    {"1-10", 4, {3, 1, 2, 3}, 2},
    {"0,1-100000", 3, {2, 0, 1}, 4},
};

TEST(ParseIntList, Table) {
    for (const int_list_case &c : int_list_cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' n " + std::to_string(c.n));
        // Two slots beyond n, filled with a marker, so that an overrun is visible.
        std::vector<int> ints(c.n + 2, -77);
        char *rest = parse_int_list(c.text, c.n, ints.data());
        EXPECT_EQ(rest, c.text + c.rest);
        ASSERT_EQ(ints[0], c.want[0]);
        // Goes by the expected vector and not by the count, which also checks the bound that a
        // backward range leaves behind.
        for (size_t i = 1; i < c.want.size(); i++)
            EXPECT_EQ(ints[i], c.want[i]) << "slot " << i;
        EXPECT_EQ(ints[c.n > 0 ? c.n : 1], -77) << "wrote past the array";
        EXPECT_LE(ints[0], c.n > 0 ? c.n - 1 : ints[0]);
    }
}

// With n = 0 only the count is stored. A range counts in full, duplicates count each time, and the
// backward 9-3 adds nothing.
TEST(ParseIntList, CountingOnly) {
    struct {
        const char *text;
        int count;
    } cases[] = {{"1,3,5-8", 6}, {"", 0}, {"1-100000", 100000}, {"4,4", 2}, {"1-2,9-3", 2}};
    for (const auto &c : cases) {
        int ints[2] = {-77, -77};
        parse_int_list(c.text, 0, ints);
        EXPECT_EQ(ints[0], c.count) << c.text;
        EXPECT_EQ(ints[1], -77) << c.text;
    }
}

} // namespace
