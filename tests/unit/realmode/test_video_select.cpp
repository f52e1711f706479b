// Mode selection over the card table: menu positions, mode numbers, size
// numbers, the cards' extra ranges, the special numbers and bit 15.
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/video.h"
#include "tests/unit/realmode/realmode_test.h"

#include <vector>

namespace {

// Checks which card and which mode record a video mode number resolves to. SetUp fills the card
// table with three fake cards whose setters log their call in set_calls instead of touching
// hardware. A test then runs the selection or the probes and compares the logged call,
// hdr.vid_mode, the port writes or the screen text. The setters receive nothing but the mode, so
// their log and the failure switch are globals, and SetUp has to reset both before a new case.
struct set_call {
    int card;
    rm_video_mode mode;
};
std::vector<set_call> set_calls;
bool vesa_fails = false;

int record_vga(const rm_video_mode *m) {
    set_calls.push_back({0, *m});
    return 0;
}
// The call is logged before the result is chosen, so a refused mode still leaves an entry in
// set_calls.
int record_vesa(const rm_video_mode *m) {
    set_calls.push_back({1, *m});
    return vesa_fails ? -1 : 0;
}
int record_bios(const rm_video_mode *m) {
    set_calls.push_back({2, *m});
    return 0;
}

// These fill menu positions 0 to 6. 0x0f04 is absent because it means the current mode and reaches
// no card.
const rm_video_mode vga_list[] = {
    {0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}, {0x0f02, 80, 43, 0}, {0x0f03, 80, 28, 0},
    {0x0f05, 80, 30, 0}, {0x0f06, 80, 34, 0}, {0x0f07, 80, 60, 0},
};
// Positions continue from the VGA list: 0x308 is 7, 0x343 is 8, 0x2ab is 9 and 0x300 is 10,
// because 0x2aa takes none.
const rm_video_mode vesa_list[] = {
    {0x308, 132, 60, 0},   // text
    {0x343, 800, 600, 32}, // graphics
    {0x2aa, 0, 0, 0},      // no size: not counted
    {0x2ab, 100, 0, 0},    // one size: counted, not shown
    {0x300, 640, 400, 8},
};

class video_select : public realmode_test {
  protected:
    void SetUp() override {
        realmode_test::SetUp();
        set_calls.clear();
        vesa_fails = false;
        rm_video_card *c = rm_video_cards;
        c[RM_CARD_VGA] = {"VGA", record_vga, [] { return 7; }, vga_list, 7, false, 0, 0};
        // The last two values are the start and length of the extra range: 0x200 and 0x200 cover
        // 0x200 to 0x3ff, while 0x100 and 0x80 on the BIOS card end at 0x17f.
        c[RM_CARD_VESA] = {"VESA", record_vesa, [] { return 5; }, vesa_list, 5, false,
                           0x200,  0x200};
        // The true flag puts this card in the group that rm_probe_video_cards(true) probes; the
        // other two are probed with false.
        c[RM_CARD_BIOS] = {"BIOS", record_bios, [] { return 0; }, nullptr, 0, true, 0x100, 0x80};
    }
};

struct select_case {
    const char *what;
    uint16_t mode;
    int result;
    int card;          // -1: no mode setter called
    rm_video_mode set; // the record the card got
    uint16_t vid_mode; // hdr.vid_mode afterwards (when result is 0)
};

// A size number holds rows in the high byte and columns in the low byte: 0x1950 is 25 and 80. For
// 800x600 the same sum is 0x25b20, whose low 16 bits, 0x5b20, must not match. Numbers from an
// extra range reach the card with a zero size.
TEST_F(video_select, table) {
    const select_case cases[] = {
        {"normal is 80x25", 0xffff, 0, 0, {0x0f00, 80, 25, 0}, 0x0f00},
        {"extended is the 8-point font", 0xfffe, 0, 0, {0x0f01, 80, 50, 0}, 0x0f01},
        {"current changes nothing", 0x0f04, 0, -1, {}, 0xabcd},
        {"position 1", 0x0001, 0, 0, {0x0f01, 80, 50, 0}, 0x0f01},
        {"position 7 is the first VESA mode", 0x0007, 0, 1, {0x308, 132, 60, 0}, 0x308},
        {"a mode with one size counts a position", 0x000a, 0, 1, {0x300, 640, 400, 8}, 0x300},
        {"mode number", 0x0f07, 0, 0, {0x0f07, 80, 60, 0}, 0x0f07},
        {"listed VESA number", 0x0343, 0, 1, {0x343, 800, 600, 32}, 0x343},
        {"size 80x25", 0x1950, 0, 0, {0x0f00, 80, 25, 0}, 0x0f00},
        {"size 132x60", 0x3c84, 0, 1, {0x308, 132, 60, 0}, 0x308},
        {"800x600 does not alias a 16-bit number", 0x5b20, -1, -1, {}, 0},
        {"VESA extra range", 0x0250, 0, 1, {0x250, 0, 0, 0}, 0x250},
        {"BIOS extra range", 0x0113, 0, 2, {0x113, 0, 0, 0}, 0x113},
        {"past the BIOS range", 0x0180, -1, -1, {}, 0},
        {"undefined", 0x0f08, -1, -1, {}, 0},
        {"bit 15 selects the same mode", 0x8f05, 0, 0, {0x0f05, 80, 30, 0}, 0x0f05},
    };
    for (const auto &c : cases) {
        // Running SetUp again for each row empties set_calls and restores the table.
        SetUp();
        // A marker that no row resolves to: finding it afterwards proves that 0x0f04 left the
        // field alone.
        rm_boot_params.hdr.vid_mode = 0xabcd;
        EXPECT_EQ(rm_set_video_mode(c.mode), c.result) << c.what;
        if (c.card < 0) {
            EXPECT_TRUE(set_calls.empty()) << c.what;
        } else {
            ASSERT_EQ(set_calls.size(), 1u) << c.what;
            EXPECT_EQ(set_calls[0].card, c.card) << c.what;
            EXPECT_EQ(set_calls[0].mode.mode, c.set.mode) << c.what;
            EXPECT_EQ(set_calls[0].mode.x, c.set.x) << c.what;
            EXPECT_EQ(set_calls[0].mode.y, c.set.y) << c.what;
        }
        if (c.result == 0) {
            EXPECT_EQ(rm_boot_params.hdr.vid_mode, c.vid_mode) << c.what;
        }
    }
}

// 0x343 reaches the setter through the list and 0x250 through the extra range; the failure must
// come back on both routes.
TEST_F(video_select, failing_mode_setter_is_undefined) {
    vesa_fails = true;
    EXPECT_EQ(rm_set_video_mode(0x343), -1);
    EXPECT_EQ(rm_set_video_mode(0x250), -1);
}

TEST_F(video_select, bit_15_recomputes_the_vertical_display_end) {
    poke16(0x485, 16);                                       // character height
    *lin_ptr(0x484) = 29;                                    // rows - 1
    fake_ports().readers[0x3cc] = [] { return uint8_t(1); }; // colour: CRTC at 0x3d4
    fake_ports().readers[0x3d5] = [] { return uint8_t(0xff); };
    ASSERT_EQ(rm_set_video_mode(0x8f00), 0);
    // 30 rows of 16 lines: end 479 = 0x1df.
    std::vector<port_write> words;
    for (const auto &w : port_writes())
        if (w.word)
            words.push_back(w);
    // The low byte of each word is the CRTC register index, the high byte its value. Register 0x11
    // gets the 0xff read back with bit 7 cleared; in register 7, bit 8 of 0x1df adds 2 to 0xbd,
    // and its clear bit 9 leaves bit 6 at 0.
    std::vector<port_write> expect = {
        {0x3d4, 0x7f11, true}, // write protection off
        {0x3d4, 0xdf12, true}, // end, low 8 bits
        {0x3d4, 0xbf07, true}, // (0xff & 0xbd), bit 8 of the end in bit 1
    };
    EXPECT_EQ(words, expect);
}

TEST_F(video_select, select_stores_the_requested_number) {
    rm_boot_params.hdr.vid_mode = 0xffff;
    rm_select_video_mode();
    ASSERT_EQ(set_calls.size(), 1u);
    EXPECT_EQ(set_calls[0].mode.mode, 0x0f00);
    // rm_set_video_mode alone would leave the resolved 0x0f00 here, as the first table row shows.
    EXPECT_EQ(rm_boot_params.hdr.vid_mode, 0xffff);
}

TEST_F(video_select, undefined_number_shows_the_menu) {
    rm_boot_params.hdr.vid_mode = 0x0f08;
    // No key: the menu times out on the clock and keeps the current mode.
    uint8_t seconds = 0;
    // The seconds advance by one per clock read, so the 30 second wait ends without real time
    // passing.
    fake_bios().on[0x1a] = [&](rm_regs &r) {
        if (r.ah == 0x02)
            r.dh = seconds++;
    };
    fake_bios().on[0x16] = [](rm_regs &r) {
        if (r.ah == 0x01)
            r.eflags |= RM_EFLAGS_ZF;
    };
    rm_select_video_mode();
    EXPECT_EQ(tty_text(), "Undefined video mode number: f08\n"
                          "Press <ENTER> to see video modes available, <SPACE> to continue, or "
                          "wait 30 sec\n");
    EXPECT_EQ(rm_boot_params.hdr.vid_mode, 0x0f04);
    EXPECT_TRUE(set_calls.empty());
}

TEST_F(video_select, probes_each_group_once) {
    // Static, so the probes can reach it without a capture; reset below because it outlives a
    // single run of the test.
    static int probes;
    probes = 0;
    rm_video_cards[RM_CARD_VGA].probe = [] {
        probes++;
        return 7;
    };
    rm_video_cards[RM_CARD_VESA].probe = nullptr;
    rm_video_cards[RM_CARD_BIOS].probe = [] {
        // Adding 100 instead of 1 keeps the two groups apart in one counter: 101 means one probe
        // from each.
        probes += 100;
        return 0;
    };
    rm_probe_video_cards(false);
    rm_probe_video_cards(false);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(rm_video_cards[RM_CARD_VESA].nmodes, 0); // a card without a probe has no modes
    rm_probe_video_cards(true);
    rm_probe_video_cards(true);
    EXPECT_EQ(probes, 101);
}

} // namespace
