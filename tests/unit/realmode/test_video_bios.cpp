// The on-request BIOS card and the VGA card's probe and mode setter.
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/video.h"
#include "tests/unit/realmode/realmode_test.h"

#include <set>

namespace {

// What a VGA text screen shows: the scan lines of its vertical display end
// and the font's height. A mode set programs the scan lines selected
// (INT 10h AH=12h BL=30h) with the font that fits them. A font load
// reprograms the display end for whole rows of the new font in the scan
// lines of the BIOS's own mode set: a display end changed behind the BIOS's
// back is lost. The CRTC's overflow bits cannot be written while register
// 0x11 protects registers 0-7, as a mode set leaves it.
struct vga_screen {
    unsigned selected = 400;   // scan lines of the next mode set
    unsigned mode_lines = 400; // scan lines of the last mode set
    unsigned end = 399;        // vertical display end: lines shown - 1
    unsigned height = 16;
    bool crtc_protected = true;

    unsigned rows() const { return (end + 1) / height; }
    void set_mode() {
        mode_lines = selected;
        end = mode_lines - 1;
        height = mode_lines == 400 ? 16 : mode_lines == 350 ? 14 : 8;
        crtc_protected = true;
    }
    void load_font(unsigned h) {
        height = h;
        end = mode_lines / h * h - 1;
    }
    void crtc_write(uint8_t index, uint8_t v) {
        if (index == 0x11)
            crtc_protected = v & 0x80;
        else if (index == 0x12)
            end = (end & 0x300) | v;
        else if (index == 0x07 && !crtc_protected)
            end = (end & 0xff) | (v & 0x02) << 7 | (v & 0x40) << 3;
    }
};

// A video BIOS that knows some text modes and some graphics modes; setting
// an unknown number leaves the old mode.
struct video_bios {
    uint8_t mode = 3;
    std::set<uint8_t> text = {0x14, 0x54, 0x7f};
    std::set<uint8_t> graphics = {0x13, 0x20};
    std::vector<uint8_t> sets;
    uint8_t ega_bl = 0x00; // BL after the EGA query; 0x10 means none
    bool vga = true;
    vga_screen screen;
};

class video_bios_card : public realmode_test {
  protected:
    video_bios vb;
    void SetUp() override {
        realmode_test::SetUp();
        vb = video_bios{};
        qemu_heap();
        poke16(0x44a, 132);
        *lin_ptr(0x484) = 42;
        fake_bios().on[0x10] = [this](rm_regs &r) {
            if (r.ah == 0x00) {
                vb.sets.push_back(r.al);
                uint8_t m = r.al & 0x7f;
                if (vb.text.count(m) || vb.graphics.count(m) || m == 3 || m == 7)
                    vb.mode = m;
                if (m == 3)
                    vb.screen.set_mode();
            } else if (r.ah == 0x12 && r.bl == 0x30 && r.al <= 2) {
                static const unsigned lines[] = {200, 350, 400};
                vb.screen.selected = lines[r.al];
                r.al = 0x12;
            } else if (r.ax == 0x1111 || r.ax == 0x1112 || r.ax == 0x1114) {
                vb.screen.load_font(r.al == 0x11 ? 14 : r.al == 0x12 ? 8 : 16);
            } else if (r.ah == 0x0f) {
                r.al = vb.mode;
            } else if (r.ax == 0x1200 && r.bl == 0x10) {
                r.bx = uint16_t(0x0300 | vb.ega_bl);
                if (vb.ega_bl == 0x10)
                    r.bx = 0x0010;
            } else if (r.ax == 0x1a00 && vb.vga) {
                r.al = 0x1a;
            }
        };
        fake_ports().readers[0x3cc] = [] { return uint8_t(1); };
        // Graphics registers read back whether the current mode is graphics.
        fake_ports().readers[0x3c1] = [this] { return uint8_t(vb.graphics.count(vb.mode)); };
        fake_ports().readers[0x3cf] = [] { return uint8_t(0); };
        fake_ports().readers[0x3d5] = [] { return uint8_t(0); };
        fake_ports().on_write_word = [this](uint16_t port, uint16_t v) {
            if (port == 0x3d4)
                vb.screen.crtc_write(uint8_t(v), uint8_t(v >> 8));
        };
        rm_boot_params.screen_info.orig_video_mode = 3;
    }
};

// Graphics mode 0x20 lies in the range and is accepted by the fake, yet it must not be listed, so
// only the three text modes remain. A listed number is 0x100 plus the BIOS mode: 0x54 becomes
// 0x154.
TEST_F(video_bios_card, lists_text_modes_from_0x14_to_0x7f) {
    rm_video.adapter = ADAPTER_VGA;
    int n = rm_bios_probe();
    ASSERT_EQ(n, 3);
    const rm_video_mode *m = rm_video_cards[RM_CARD_BIOS].modes;
    EXPECT_EQ(m[0].mode, 0x114);
    EXPECT_EQ(m[1].mode, 0x154);
    EXPECT_EQ(m[2].mode, 0x17f);
    EXPECT_EQ(m[0].x, 132);
    EXPECT_EQ(m[0].y, 43);
    // Every number of the range is tried, none below it, and the mode of
    // the screen is set again at the end.
    std::set<uint8_t> tried(vb.sets.begin(), vb.sets.end());
    EXPECT_EQ(*tried.begin(), 0x03);
    EXPECT_EQ(tried.count(0x13), 0u);
    for (unsigned t = 0x14; t <= 0x7f; t++)
        EXPECT_EQ(tried.count(uint8_t(t)), 1u) << t;
    EXPECT_EQ(vb.mode, 3);
}

TEST_F(video_bios_card, cga_lists_nothing) {
    rm_video.adapter = ADAPTER_CGA;
    EXPECT_EQ(rm_bios_probe(), 0);
    EXPECT_TRUE(vb.sets.empty());
}

TEST_F(video_bios_card, known_numbers_are_not_tried) {
    // Static because the card table keeps a pointer to the array after the test body ends. 0x154
    // is BIOS mode 0x54, so the probe has to skip 0x54 and list just 0x14 and 0x7f.
    static const rm_video_mode vesa[] = {{0x154, 132, 43, 0}};
    rm_video_cards[RM_CARD_VESA].modes = vesa;
    rm_video_cards[RM_CARD_VESA].nmodes = 1;
    rm_video.adapter = ADAPTER_EGA;
    EXPECT_EQ(rm_bios_probe(), 2);
    EXPECT_EQ(std::count(vb.sets.begin(), vb.sets.end(), 0x54), 0);
}

TEST_F(video_bios_card, a_mode_that_does_not_take_puts_the_old_one_back) {
    vb.text.clear();
    rm_video_mode m{0x150, 0, 0, 0};
    vb.mode = 0x14; // some other mode is current
    vb.text.insert(0x14);
    // The fake ignores 0x50, so the mode read back is still 0x14 and the setter reports failure.
    // It then sets 3, which comes from orig_video_mode and not from the mode that was current, and
    // do_restore is set although the call failed.
    EXPECT_EQ(rm_bios_set_mode(&m), -1);
    EXPECT_EQ(vb.sets, (std::vector<uint8_t>{0x50, 0x03}));
    EXPECT_TRUE(rm_video.do_restore);
}

TEST_F(video_bios_card, vga_probe_classes) {
    struct class_case {
        uint8_t ega_bl;
        bool vga;
        uint8_t adapter;
        const char *name;
        int modes;
        uint8_t is_vga;
    };
    const class_case cases[] = {
        {0x10, false, ADAPTER_CGA, "CGA/MDA/HGC", 1, 0},
        {0x00, false, ADAPTER_EGA, "EGA", 2, 0},
        {0x00, true, ADAPTER_VGA, "VGA", 7, 1},
    };
    for (const auto &c : cases) {
        // SetUp has to come before the assignments below, because it replaces vb with a default
        // model.
        SetUp();
        vb.ega_bl = c.ega_bl;
        vb.vga = c.vga;
        // The EGA query separates the first row from the others, and the 0x1a00 call then
        // separates EGA from VGA. Each class offers a different number of modes.
        EXPECT_EQ(rm_vga_probe(), c.modes) << c.name;
        EXPECT_EQ(rm_video.adapter, c.adapter) << c.name;
        EXPECT_STREQ(rm_video_cards[RM_CARD_VGA].name, c.name);
        EXPECT_EQ(rm_boot_params.screen_info.orig_video_isVGA, c.is_vga) << c.name;
    }
}

TEST_F(video_bios_card, vga_80x60_programs_480_lines_and_the_8_point_font) {
    rm_video_mode m{0x0f07, 80, 60, 0};
    // The setter keeps only bits 0, 2 and 3 of this value: 0x67 & 0x0d is 0x05, and with 0xe2
    // added the byte written to 0x3c2 is 0xe7.
    fake_ports().readers[0x3cc] = [] { return uint8_t(0x67); };
    ASSERT_EQ(rm_vga_set_mode(&m), 0);
    EXPECT_EQ(vb.sets, std::vector<uint8_t>{0x03});
    EXPECT_TRUE(rm_video.do_restore);
    EXPECT_EQ(rm_video.force_x, 80);
    EXPECT_EQ(rm_video.force_y, 60);
    // In each word written to 0x3d4 the low byte is the register and the high byte its value. The
    // last two writes set the vertical end: 0xdf in register 0x12, plus 256 for bit 1 of the 0x3e
    // in register 7, is 479. That makes 480 lines, or 60 rows of 8.
    std::vector<port_write> expect = {
        {0x3d4, 0x0c11, true}, {0x3d4, 0x0b06, true},
        {0x3d4, 0x3e07, true}, {0x3d4, 0xea10, true},
        {0x3d4, 0xdf12, true}, {0x3d4, 0xe715, true},
        {0x3d4, 0x0416, true}, {0x3c2, (0x67 & 0x0d) | 0xe2, false},
        {0x3d4, 0x3e07, true}, {0x3d4, 0xdf12, true}, // vertical end 479
    };
    EXPECT_EQ(port_writes(), expect);
    // Only the font, alternate-function and cursor-shape calls are kept, so mode sets and queries
    // do not disturb the comparison. The 8x8 font (0x1112) has to be loaded first.
    std::vector<uint16_t> font_calls;
    for (const auto &r : bios_calls(0x10))
        if (r.ah == 0x11 || r.ah == 0x12 || r.ah == 0x01)
            font_calls.push_back(r.ax);
    EXPECT_EQ(font_calls, (std::vector<uint16_t>{0x1112, 0x1200, 0x1201, 0x0100}));
}

// Each mode of the VGA list shows the rows it promises.
TEST_F(video_bios_card, vga_modes_show_their_rows) {
    const int n = rm_vga_probe();
    ASSERT_EQ(rm_video.adapter, ADAPTER_VGA);
    const std::vector<rm_video_mode> modes(rm_video_cards[RM_CARD_VGA].modes,
                                           rm_video_cards[RM_CARD_VGA].modes + n);
    for (const auto &m : modes) {
        SetUp();
        ASSERT_EQ(rm_vga_set_mode(&m), 0);
        EXPECT_EQ(vb.screen.rows(), m.y) << std::hex << m.mode;
    }
}

TEST_F(video_bios_card, vga_keeps_a_monochrome_screen_monochrome) {
    // With mode 7 on the screen, the setter must choose 7 as its base mode instead of the colour
    // mode 3.
    vb.mode = 7;
    rm_video_mode m{0x0f00, 80, 25, 0};
    ASSERT_EQ(rm_vga_set_mode(&m), 0);
    EXPECT_EQ(vb.sets, std::vector<uint8_t>{0x07});
}

} // namespace
