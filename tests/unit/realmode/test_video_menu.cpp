// The mode menu against a scripted keyboard and clock: time-out, keys,
// the listing's layout and the entry line.
#include "realmode/video.h"

#include "tests/unit/realmode/realmode_test.h"

#include <deque>
#include <string>
#include <vector>

namespace {

// Keys typed after the menu has discarded what was pending; the clock's
// seconds change at every read.
struct keyboard_script {
    std::deque<uint8_t> keys;
    int empty_polls = 1; // polls that still see an empty buffer
    uint8_t seconds = 0;
    int clock_reads = 0;
};

void install_keyboard(keyboard_script &k) {
    fake_bios().on[0x16] = [&k](rm_regs &r) {
        if (r.ah == 0x01) {
            bool key = !k.keys.empty() && k.empty_polls-- <= 0;
            if (key) {
                r.eflags &= ~RM_EFLAGS_ZF;
                r.al = k.keys.front();
            } else {
                r.eflags |= RM_EFLAGS_ZF;
            }
        } else if (r.ah == 0x00) {
            // A menu that reads past the script fails, and reads Enter, which
            // ends an entry and then the menu, instead of reading for ever.
            if (k.keys.empty()) {
                ADD_FAILURE() << "read with no key typed";
                r.al = '\r';
                return;
            }
            r.al = k.keys.front();
            k.keys.pop_front();
        }
    };
    fake_bios().on[0x1a] = [&k](rm_regs &r) {
        if (r.ah == 0x02) {
            k.clock_reads++;
            r.dh = k.seconds++;
        }
    };
}

std::vector<rm_video_mode> many_modes(int n) {
    std::vector<rm_video_mode> v;
    for (int i = 0; i < n; i++)
        v.push_back({uint16_t(0x300 + i), uint16_t(640 + i), 480, 16});
    return v;
}

int scan_probes;

class video_menu : public realmode_test {
  protected:
    keyboard_script kbd;
    std::vector<rm_video_mode> vesa;

    void SetUp() override {
        realmode_test::SetUp();
        kbd = keyboard_script{};
        install_keyboard(kbd);
        static const rm_video_mode vga[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}};
        scan_probes = 0;
        rm_video_card *c = rm_video_cards;
        c[RM_CARD_VGA] = {"VGA", nullptr, nullptr, vga, 2, false, 0, 0};
        c[RM_CARD_VESA] = {"VESA", nullptr, nullptr, nullptr, 0, false, 0x200, 0x200};
        c[RM_CARD_BIOS] = {"BIOS", nullptr, [] { return ++scan_probes, 0; }, nullptr, 0, true,
                           0x100,  0x80};
    }
    void set_vesa(std::vector<rm_video_mode> v) {
        vesa = std::move(v);
        rm_video_cards[RM_CARD_VESA].modes = vesa.data();
        rm_video_cards[RM_CARD_VESA].nmodes = int(vesa.size());
    }
    void type(const std::string &s) {
        for (char c : s)
            kbd.keys.push_back(uint8_t(c));
    }
};

const char prompt[] =
    "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n";
const char entry_prompt[] = "Enter a video mode or \"scan\" to scan for additional modes: ";

TEST_F(video_menu, no_key_for_30_seconds_keeps_the_mode) {
    EXPECT_EQ(rm_video_menu(), 0x0f04);
    EXPECT_EQ(tty_text(), prompt);
    EXPECT_EQ(kbd.clock_reads, 31); // the first read, then 30 changes
}

TEST_F(video_menu, space_keeps_the_mode) {
    type(" ");
    EXPECT_EQ(rm_video_menu(), 0x0f04);
}

TEST_F(video_menu, keys_typed_before_the_prompt_are_discarded) {
    kbd.empty_polls = 0;
    type("\r\r1\r"); // all pending already: flushed, then the time-out
    EXPECT_EQ(rm_video_menu(), 0x0f04);
    EXPECT_TRUE(kbd.keys.empty());
}

TEST_F(video_menu, lists_and_takes_an_entry) {
    type("x\r1\r");
    EXPECT_EQ(rm_video_menu(), 1);
    EXPECT_EQ(tty_text(), std::string(prompt) + "\a" +
                              "Mode: Resolution:  Type: \n"
                              "0 F00   80x25      VGA   \n"
                              "1 F01   80x50      VGA   \n" +
                              entry_prompt + "1\n");
}

TEST_F(video_menu, entries) {
    struct entry_case {
        const char *keys;
        uint16_t answer;
        const char *echo;
    };
    const entry_case cases[] = {
        {"a\r", 10, "a\n"},
        {"f00\r", 0x0f00, "f00\n"},
        {"F00\r", 0x0f00, "F00\n"},
        {"1950\r", 0x1950, "1950\n"},
        {"f0x\b0\r", 0x0f00, "f0x\b \b0\n"},
        {"\b\b12\r", 0x12, "12\n"},     // backspace on an empty entry prints nothing
        {"12345\r", 0x1234, "1234\n"},  // a fifth character is ignored
        {"1-2.\r", 0x12, "12\n"},       // so is anything but letters and digits
        {"\r", 0x0f04, "\n"},           // an empty entry keeps the mode
        {"zz\r", 35 * 16 + 35, "zz\n"}, // letters are digits 10-35, unchecked
        // Only the whole value 0x1ccb7 is "scan"; one with its low 16 bits
        // is an ordinary answer.
        {"ccb7\r", 0xccb7, "ccb7\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        type("\r");
        type(c.keys);
        EXPECT_EQ(rm_video_menu(), c.answer) << c.keys;
        std::string out = tty_text();
        size_t at = out.rfind(entry_prompt);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.substr(at + sizeof(entry_prompt) - 1), c.echo) << c.keys;
    }
}

TEST_F(video_menu, scan_in_any_case_probes_once_and_lists_again) {
    for (const char *word : {"scan", "SCAN", "Scan", "scb7"}) {
        SetUp();
        type("\r");
        type(word);
        type("\r");
        type("scan\r0\r");
        EXPECT_EQ(rm_video_menu(), 0) << word;
        EXPECT_EQ(scan_probes, 1) << word;
        std::string out = tty_text();
        size_t lists = 0;
        for (size_t p = 0; (p = out.find("Mode: Resolution:", p)) != std::string::npos; p++)
            lists++;
        EXPECT_EQ(lists, 3u) << word;
    }
}

TEST_F(video_menu, three_columns_from_20_modes_and_menu_characters) {
    set_vesa(many_modes(35)); // 37 modes in all
    type("\r\r");
    rm_video_menu();
    std::string out = tty_text();
    EXPECT_NE(out.find("Mode: Resolution:  Type: Mode: Resolution:  Type: "
                       "Mode: Resolution:  Type: \n"),
              std::string::npos);
    EXPECT_NE(out.find("0 F00   80x25      VGA   1 F01   80x50      VGA   "
                       "2 300  640x480x16  VESA  \n"),
              std::string::npos);
    EXPECT_NE(out.find("a 308  648x480x16  VESA  "), std::string::npos);   // the 11th mode
    EXPECT_NE(out.find("z 321  673x480x16  VESA  "), std::string::npos);   // the 36th
    EXPECT_NE(out.find("  322  674x480x16  VESA  \n"), std::string::npos); // the 37th, last row
}

TEST_F(video_menu, one_column_up_to_19_modes) {
    set_vesa(many_modes(17));
    type("\r\r");
    rm_video_menu();
    EXPECT_NE(tty_text().find("Mode: Resolution:  Type: \n0 F00"), std::string::npos);
}

TEST_F(video_menu, modes_with_a_zero_size_are_not_shown_but_keep_positions) {
    set_vesa({{0x2aa, 0, 0, 0}, {0x2ab, 100, 0, 0}, {0x300, 640, 400, 8}, {0, 90, 30, 0}});
    type("\r\r");
    rm_video_menu();
    std::string out = tty_text();
    EXPECT_EQ(out.find("2AA"), std::string::npos);
    EXPECT_EQ(out.find("2AB"), std::string::npos);
    // Position 2 is hidden 0x2ab: 0x300 is position 3, shown as '3'.
    EXPECT_NE(out.find("3 300  640x400x8   VESA  \n"), std::string::npos);
    // A mode without a number is shown by its size number.
    EXPECT_NE(out.find("4 1E5A   90x30      VESA  \n"), std::string::npos);
}

} // namespace
