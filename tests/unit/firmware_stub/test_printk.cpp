// Tests of the stub's console output: levels, prefixes, the length cut and UTF-8 to UTF-16.
#include "firmware_stub/console_out.h"
#include "stub_test_env.h"

namespace {

using printk_test = stub_test;

// A header is the byte 001 followed by a level digit or 'c'. A message is shown when its level is
// below log_level, so 7 shows level 6 and drops level 7. An octal escape takes at most three
// digits, so "\0013" is byte 001 and then the character '3'. The result counts the formatted text
// without header, prefix or added CR: "ERROR: x\n" gives 9, a suppressed message 0.
TEST_F(printk_test, levels_prefix_and_headers) {
    struct {
        const char *name;
        int32_t log_level;
        const char *format;
        const char *console;
        int result;
    } const cases[] = {
        {"error by default", 7, "\0013ERROR: x\n", "EFI stub: ERROR: x\r\n", 9},
        {"warning by default", 7, "\0014WARNING: w", "EFI stub: WARNING: w", 10},
        {"info by default", 7, "\0016info", "EFI stub: info", 4},
        {"debug suppressed by default", 7, "\0017DEBUG: d", "", 0},
        {"quiet keeps errors", 4, "\0013ERROR: x", "EFI stub: ERROR: x", 8},
        {"quiet drops warnings", 4, "\0014WARNING: w", "", 0},
        {"efi=debug shows debug", 10, "\0017DEBUG: d", "EFI stub: DEBUG: d", 8},
        {"no header, any level", 0, "plain", "plain", 5},
        {"continuation: no prefix, header dropped", 7, "\001cmore", "more", 4},
        {"level 9 is no header", 7, "\0019x", "\0019x", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        log_level = c.log_level;
        EXPECT_EQ(stub_printk(c.format), c.result);
        EXPECT_EQ(f.console(), c.console);
    }
}

// 255 bytes still fit. One more gives -1, and the first 255 are printed with a marker after them.
TEST_F(printk_test, cut_at_255_bytes) {
    const std::string exact(255, 'a'), over(256, 'b');
    EXPECT_EQ(stub_printk("%s", exact.c_str()), 255);
    EXPECT_EQ(fw.console(), exact);
    // Drops the first message so that the next comparison sees only the second.
    fw.output_calls.clear();
    EXPECT_EQ(stub_printk("%s", over.c_str()), -1);
    EXPECT_EQ(fw.console(), std::string(255, 'b') + "[Message truncated]\r\n");
}

// Bytes that form no valid sequence are passed on one by one as units of the same value, so C0 80
// becomes 00C0 0080 and nothing is lost. A character above U+FFFF becomes a surrogate pair:
// U+1F600 less 0x10000 is 0xF600, whose upper and lower ten bits give D83D and DE00.
TEST_F(printk_test, utf8_becomes_utf16) {
    struct {
        const char *name;
        const char *text;
        std::u16string units;
    } const cases[] = {
        {"LF gets CR", "a\nb", u"a\r\nb"},
        {"four-byte character", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"overlong pair", "\xc0\x80", u"\x00c0\x0080"},
        {"encoded surrogate", "\xed\xa0\x80", u"\x00ed\x00a0\x0080"},
        {"two and three bytes", "\xc3\xa9\xe2\x82\xac", u"\x00e9\x20ac"},
        {"cut sequence", "\xe2\x82", u"\x00e2\x0082"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fw.output_calls.clear();
        console_puts(c.text);
        std::u16string all;
        for (const auto &call : fw.output_calls)
            all += call;
        EXPECT_EQ(all, c.units);
    }
}

// The text is sent in pieces of at most 126 units: 300 = 126 + 126 + 48. An empty text must cause
// no output call at all.
TEST_F(printk_test, long_text_goes_out_in_chunks) {
    console_puts(std::string(300, 'x').c_str());
    ASSERT_EQ(fw.output_calls.size(), 3u);
    EXPECT_EQ(fw.output_calls[0].size(), 126u);
    EXPECT_EQ(fw.output_calls[1].size(), 126u);
    EXPECT_EQ(fw.output_calls[2].size(), 48u);
    fw.output_calls.clear();
    console_puts("");
    EXPECT_TRUE(fw.output_calls.empty());
}

} // namespace
