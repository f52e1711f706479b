// Tests of the load options read as the command line: conversion, cutting and the load-option
// record.
#include "firmware_stub/load_options.h"
#include "load_option_record.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Checks how convert_load_options turns an image's UTF-16 load options into a UTF-8 line allocated
// from the pool, and how load_option_workaround finds the real options when the firmware hands
// over a whole boot-option record. The text ends at the given byte size, a terminator or a line
// feed, whichever comes first, and a line that is too long is cut at a space outside quotes. The
// convert helper sets the options, runs the conversion and checks the reported size against the
// allocation.
std::vector<uint16_t> units(const std::u16string &s, bool terminate = true) {
    std::vector<uint16_t> u(s.begin(), s.end());
    if (terminate)
        u.push_back(0);
    return u;
}

struct load_options_test : stub_test {
    // Converts `bytes` bytes of `options`; checks the size and the pool.
    std::string convert(const void *options, uint32_t bytes) {
        fw.set_load_options(options, bytes);
        uint32_t size = 0;
        char *line = convert_load_options(&fw.loaded_image, &size);
        // A fatal assertion cannot be used in a function that returns a value, so a null line is
        // reported here and then turned into a marker text that no case expects.
        EXPECT_NE(line, nullptr);
        if (!line)
            return "<null>";
        std::string s(line);
        // The reported size includes the terminating zero, and the pool block is exactly that
        // long.
        EXPECT_EQ(size, s.size() + 1);
        EXPECT_EQ(fw.pools.at(line), s.size() + 1);
        return s;
    }
};

TEST_F(load_options_test, text_conversion) {
    // A surrogate without its partner becomes the three-byte replacement character when other text
    // follows it, but is dropped at the end of the line. So a, two lone halves, z and another lone
    // half before the line feed give a, two replacement characters and z.
    struct {
        const char *name;
        std::u16string text;
        bool terminate;
        uint32_t extra_bytes; // size beyond the units (negative: fewer)
        std::string expected;
    } const cases[] = {
        {"plain", u"nokaslr quiet", true, 0, "nokaslr quiet"},
        {"stops at LF", u"a b\nc", true, 0, "a b"},
        {"two, three and four bytes", u"\x00e9\x20ac\xd83d\xde00", true, 0,
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"lone high surrogate inside", u"a\xd800z", true, 0, "a\xef\xbf\xbdz"},
        {"lone high surrogate at the end", u"ab\xd800", false, 0, "ab"},
        {"lone high surrogates before the terminator", u"ab\xd800\xd800", true, 0, "ab"},
        {"lone high surrogate before LF", u"a\xd800\xd800z\xd800\nc", true, 0,
         "a\xef\xbf\xbd\xef\xbf\xbdz"},
        {"no terminator: the size decides", u"abcdef", false, 0, "abcdef"},
        {"odd size: the half unit is dropped", u"abc", false, 1, "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto u = units(c.text, c.terminate);
        // A guard unit past the given size must never be read into the line.
        std::vector<uint16_t> buf(u);
        // In the odd-size case the seven bytes cover three units and the first half of this guard,
        // which must not become a character.
        buf.push_back('X');
        const uint32_t bytes = static_cast<uint32_t>(u.size() * 2) + c.extra_bytes;
        EXPECT_EQ(convert(buf.data(), bytes), c.expected);
    }
    // The size given, not the terminator, bounds the walk.
    auto u = units(u"abcdef");
    // Six bytes are three units, so the line ends after "c" although the buffer goes on.
    EXPECT_EQ(convert(u.data(), 6), "abc");
}

TEST_F(load_options_test, no_options_is_an_empty_line) {
    EXPECT_EQ(convert(nullptr, 0), "");
    // A null pointer outweighs the size given with it; the 40 bytes are never read.
    EXPECT_EQ(convert(nullptr, 40), "");
}

TEST_F(load_options_test, long_lines_are_cut_at_the_last_space) {
    struct {
        size_t space_at; // 0: none
        std::string expected_message;
        size_t expected_length;
    } const cases[] = {
        {0, "truncated to 0 bytes", 0},
        {100, "truncated to 100 bytes", 100},
    };
    for (const auto &c : cases) {
        // Each case searches the console for its own message, so the text of the case before is
        // removed.
        fw.output_calls.clear();
        // 2048 characters without the terminator are already too long. With a space at index 100,
        // the characters 0 to 99 stay and the space itself goes; with no space there is no place
        // to cut, and the line becomes empty.
        std::u16string text(2048, u'a');
        if (c.space_at)
            text[c.space_at] = u' ';
        auto u = units(text);
        EXPECT_EQ(convert(u.data(), static_cast<uint32_t>(u.size() * 2)).size(), c.expected_length);
        EXPECT_NE(
            fw.console().find("EFI stub: ERROR: Command line is too long: " + c.expected_message),
            std::string::npos);
    }
    // A quoted space is no cut position; the quotes count.
    std::u16string quoted = u"\"a b\"" + std::u16string(2100, u'c');
    auto q = units(quoted);
    EXPECT_EQ(convert(q.data(), static_cast<uint32_t>(q.size() * 2)), "");
}

TEST_F(load_options_test, pool_exhaustion_gives_null) {
    auto u = units(u"quiet");
    fw.set_load_options(u.data(), 12);
    fw.pool_budget = 0;
    // An arbitrary value that must survive, which shows that the size is written only on success.
    uint32_t size = 7;
    EXPECT_EQ(convert_load_options(&fw.loaded_image, &size), nullptr);
    EXPECT_EQ(size, 7u);
}

TEST_F(load_options_test, a_load_option_record_gives_its_optional_data) {
    auto rec = load_option_record(0x1, u"nokaslr");
    EXPECT_EQ(convert(rec.data(), static_cast<uint32_t>(rec.size())), "nokaslr");
    const std::string console = fw.console();
    EXPECT_NE(console.find("WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor"),
              std::string::npos);
    EXPECT_NE(console.find("WARNING: [Firmware Bug]: Using OptionalData as a workaround"),
              std::string::npos);
    // The warnings come once a boot.
    fw.output_calls.clear();
    EXPECT_EQ(convert(rec.data(), static_cast<uint32_t>(rec.size())), "nokaslr");
    EXPECT_EQ(fw.console(), "");
}

TEST_F(load_options_test, the_workaround_needs_an_exact_record) {
    // The header and "Boot" with its terminator take 16 bytes, the path list 12 and the one letter
    // 2, together 30. Cutting 12 leaves 18, which ends two bytes into the first node.
    struct {
        const char *name;
        std::vector<uint8_t> rec;
        uint32_t size_cut;
    } const cases[] = {
        {"other attribute bits", load_option_record(0x2, u"x"), 0},
        {"path length off by two", load_option_record(0x1, u"x", 2), 0},
        {"cut inside the path list", load_option_record(0x1, u"x"), 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const void *options = c.rec.data();
        uint32_t size = static_cast<uint32_t>(c.rec.size()) - c.size_cut;
        const uint32_t before = size;
        load_option_workaround(&options, &size);
        // Pointer and size must both stay as they were, so that the caller goes on to read the
        // bytes as plain text.
        EXPECT_EQ(options, c.rec.data());
        EXPECT_EQ(size, before);
    }
    // No optional data at all: null options of size 0.
    auto bare = load_option_record(0x1, u"");
    const void *options = bare.data();
    uint32_t size = static_cast<uint32_t>(bare.size());
    load_option_workaround(&options, &size);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace
