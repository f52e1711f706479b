// Tests of the "video=efifb:" option words.
#include "firmware_stub/video_option.h"

#include "stub_test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Values expected in the global video_option after parsing. A row lists what a word changes and
// also what it must leave alone, so untouched fields repeat the preset numbers.
struct expected {
    uint32_t kind, mode_or_width, height;
    int32_t format;
    uint8_t depth;
};

// The texts run one after another on the same record with no reset between them, so want describes
// the state after the last one.
struct video_case {
    std::vector<const char *> texts; // one per "video=efifb:" option, in order
    expected want;
};

// A record no word writes keeps this.
constexpr video_option_record PRESET = {0, 7, 9, 5, 3};

// Reads the global record, so it must run before the next case resets it. EXPECT rather than
// ASSERT lets one run report all the fields that differ.
void expect_record(const expected &w, const std::string &what) {
    EXPECT_EQ(video_option.kind, w.kind) << what;
    EXPECT_EQ(video_option.mode_or_width, w.mode_or_width) << what;
    EXPECT_EQ(video_option.height, w.height) << what;
    EXPECT_EQ(video_option.format, w.format) << what;
    EXPECT_EQ(video_option.depth, w.depth) << what;
}

TEST(video_option, words_set_the_record_and_bad_words_leave_it) {
    // Depth is held in 8 bits, so "800x600-300" ends up as 300 - 256 = 44. "mode=" counts as a
    // valid mode 0, while a rejected word leaves even kind at its preset 0.
    const std::vector<video_case> cases = {
        {{"mode=3"}, {1, 3, 9, 5, 3}},
        {{"mode=0x10"}, {1, 16, 9, 5, 3}},
        {{"mode=010"}, {1, 8, 9, 5, 3}},
        {{"mode="}, {1, 0, 9, 5, 3}},
        {{"mode=,auto"}, {3, 0, 9, 5, 3}},
        {{"mode=0x100000005"}, {1, 5, 9, 5, 3}}, // low 32 bits
        {{"mode=3x"}, {0, 7, 9, 5, 3}},
        {{"1024x768"}, {2, 1024, 768, -1, 0}},
        {{"1024x768-bgr"}, {2, 1024, 768, 1, 0}},
        {{"1024x768-rgb"}, {2, 1024, 768, 0, 0}},
        {{"1920x1080-24"}, {2, 1920, 1080, -1, 24}},
        {{"800x600-300"}, {2, 800, 600, -1, 44}},
        {{"1024x768-RGB"}, {0, 7, 9, 5, 3}},
        {{"1024x768-"}, {0, 7, 9, 5, 3}},
        {{"1024x768-rgbx"}, {0, 7, 9, 5, 3}},
        {{"1024x768-24x"}, {0, 7, 9, 5, 3}},
        {{"1024x"}, {0, 7, 9, 5, 3}},
        {{"x768"}, {0, 7, 9, 5, 3}},
        {{"1024x768abc"}, {0, 7, 9, 5, 3}},
        {{"1024*768"}, {0, 7, 9, 5, 3}},
        {{"auto"}, {3, 7, 9, 5, 3}},
        {{"list"}, {4, 7, 9, 5, 3}},
        {{"autox"}, {0, 7, 9, 5, 3}},
        {{"listing"}, {0, 7, 9, 5, 3}},
        {{""}, {0, 7, 9, 5, 3}},
        {{",,auto,,"}, {3, 7, 9, 5, 3}},
        {{"list,1024x768"}, {2, 1024, 768, -1, 0}},
        {{"1024x768,mode=2"}, {1, 2, 768, -1, 0}},
        {{"junk,mode=4,bogus"}, {1, 4, 9, 5, 3}},
        // Over several options the last recognised word decides.
        {{"1280x1024-rgb", "auto", "nonsense"}, {3, 1280, 1024, 0, 0}},
        {{"list", "mode=1"}, {1, 1, 9, 5, 3}},
    };
    for (const auto &c : cases) {
        // The parser writes a global, so without this reset a case would inherit the fields of the
        // one before. The nonzero preset also separates an untouched field from one set to 0.
        video_option = PRESET;
        std::string what;
        for (const char *t : c.texts) {
            parse_video_option(t);
            what += std::string(t) + " | ";
        }
        expect_record(c.want, what);
    }
}

// A text shorter than the prefix fails, an empty prefix matches, and letter case counts.
TEST(video_option, has_prefix_compares_the_whole_prefix) {
    EXPECT_TRUE(has_prefix("efifb:list", "efifb:"));
    EXPECT_TRUE(has_prefix("abc", ""));
    EXPECT_FALSE(has_prefix("efif", "efifb:"));
    EXPECT_FALSE(has_prefix("EFIFB:", "efifb:"));
}

// The options parser hands over each "video" value that begins with
// "efifb:", in command-line order, and nothing else.
using video_option_cmdline = stub_test;

// A bare "video" and "video=efifbmode=2", which lacks the colon, must not change the record.
// Quotes around a whole option are stripped before its value is parsed.
TEST_F(video_option_cmdline, only_efifb_values_reach_the_parser) {
    const struct {
        const char *cmdline;
        expected want;
    } cases[] = {
        {"video=efifb:mode=2 video=vesafb:1024x768 video", {1, 2, 9, 5, 3}},
        {"video=efifb:list video=efifb:800x600-bgr", {2, 800, 600, 1, 0}},
        {"video=efifb:800x600 video=efifb:bogus video=efifb:auto", {3, 800, 600, -1, 0}},
        {"video=efifbmode=2 video=EFIFB:list", {0, 7, 9, 5, 3}},
        {"\"video=efifb:1024x768-32\"", {2, 1024, 768, -1, 32}},
    };
    for (const auto &c : cases) {
        video_option = PRESET;
        // An unknown word such as "bogus" still has to give EFI_SUCCESS, so a bad video word does
        // not fail the whole command line.
        ASSERT_EQ(parse_stub_options(c.cmdline), EFI_SUCCESS);
        expect_record(c.want, c.cmdline);
    }
}

} // namespace
