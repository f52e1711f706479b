// Option lookups on a command line read through FS: the last value wins,
// whole words only, the 64 KiB window, and the command lines real mode
// cannot reach.
#include "realmode/cmdline.h"

#include "tests/unit/realmode/realmode_test.h"

#include <cstring>
#include <string>

namespace {

class cmdline : public realmode_test {
  protected:
    std::string value(uint32_t at, const char *opt, int size, int *len) {
        char buf[64];
        std::memset(buf, 'Z', sizeof(buf));
        *len = rm_cmdline_value(at, opt, buf, size);
        return size ? std::string(buf) : std::string();
    }
};

struct value_case {
    const char *line;
    const char *option;
    int size;
    int len;
    const char *value;
};

TEST_F(cmdline, value_lookups) {
    const value_case cases[] = {
        {"console=ttyS0 console=uart,io,0x3f8", "console", 64, 13, "uart,io,0x3f8"},
        {"earlyprintk=serial,ttyS0,115200 quiet", "earlyprintk", 64, 19, "serial,ttyS0,115200"},
        {"edd=skipmbrxyz", "edd", 8, 10, "skipmbr"}, // cut to size - 1, full length back
        {"quiet", "edd", 8, -1, ""},
        {"edd quiet", "edd", 8, -1, ""}, // a flag is not a value
        {"xedd=on edd2=off", "edd", 8, -1, ""},
        {"edd=", "edd", 8, 0, ""},
        {"a=1\tb=2\x01"
         "c=3",
         "c", 8, 1, "3"}, // every byte <= 0x20 separates
        {"  vga=ask  ", "vga", 8, 3, "ask"},
        {"x =1", "x", 8, -1, ""},
        {"=oops", "", 8, 4, "oops"}, // the empty option matches a word starting with '='
    };
    for (const auto &c : cases) {
        set_cmdline(c.line);
        int len;
        std::string v = value(0x20000, c.option, c.size, &len);
        EXPECT_EQ(len, c.len) << c.line;
        EXPECT_EQ(v, c.value) << c.line;
    }
}

TEST_F(cmdline, value_with_zero_size_writes_nothing) {
    set_cmdline("edd=off");
    char buf[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(rm_cmdline_value(0x20000, "edd", buf, 0), 3);
    EXPECT_EQ(buf[0], 'Z');
}

struct flag_case {
    const char *line;
    const char *option;
    int pos;
};

TEST_F(cmdline, flag_lookups) {
    const flag_case cases[] = {
        {"quiet", "quiet", 1},
        {"debug quiet", "quiet", 7},
        {"quiet=1 xquiet quietx", "quiet", 0},
        {"quiet debug quiet", "quiet", 1}, // the first one wins
        {"qu quiet", "quiet", 4},          // a prefix word does not hide the next word
        {"quie", "quiet", 0},
        {"debug", "", 0},
        {"", "debug", 0},
    };
    for (const auto &c : cases) {
        set_cmdline(c.line);
        EXPECT_EQ(rm_cmdline_flag(0x20000, c.option), c.pos) << c.line;
    }
}

TEST_F(cmdline, unreachable_command_lines) {
    poke_string(0x20000, "debug edd=off");
    for (uint32_t at : {0u, 0x100000u, 0x7fffffffu}) {
        char buf[8] = "keep";
        EXPECT_EQ(rm_cmdline_value(at, "edd", buf, sizeof(buf)), -1) << at;
        EXPECT_STREQ(buf, "keep") << at;
        EXPECT_EQ(rm_cmdline_flag(at, "debug"), -1) << at;
    }
    // Just below 1 MiB is read through FS like any other.
    poke_string(0xfff00, "debug");
    EXPECT_EQ(rm_cmdline_flag(0xfff00, "debug"), 1);
}

TEST_F(cmdline, unaligned_address_counts_positions_from_the_address) {
    poke_string(0x20007, "ro debug");
    EXPECT_EQ(rm_cmdline_flag(0x20007, "debug"), 4);
    int len;
    poke_string(0x20007, "mem=1G");
    EXPECT_EQ(value(0x20007, "mem", 16, &len), "1G");
}

// The scan stops at the end of the 64 KiB window that starts at the
// address rounded down to 16 bytes, even without a NUL.
TEST_F(cmdline, window_end_stops_the_scan) {
    const uint32_t at = 0x30008;
    const uint32_t window_end = 0x40000;
    std::string filler(window_end - at - 11, 'a');
    poke_bytes(at, filler.data(), filler.size());
    poke_bytes(at + filler.size(), " edd=skip", 9); // ends 2 bytes before the window end
    poke_bytes(window_end - 2, "xy", 2);
    poke_bytes(window_end, "zz", 3); // beyond the window

    int len;
    EXPECT_EQ(value(at, "edd", 16, &len), "skipxy");
    EXPECT_EQ(len, 6);

    // A flag that would end exactly at the window's end is not seen.
    poke_bytes(window_end - 6, " quiet", 6);
    EXPECT_EQ(rm_cmdline_flag(at, "quiet"), 0);
    poke_bytes(window_end - 7, " quiet ", 7);
    EXPECT_EQ(rm_cmdline_flag(at, "quiet"), int(window_end - 6 - at + 1));
}

} // namespace
