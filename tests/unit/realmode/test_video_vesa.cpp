// The VESA card on a scripted VBE BIOS: the mode list walk, the mode
// setter's framebuffer description and the EDID read.
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/vesa.h"
#include "realmode/video.h"
#include "tests/unit/realmode/realmode_test.h"

#include <cstring>
#include <map>
#include <vector>

// Runs the VESA driver against an INT 10h handler that answers from a vbe_script and records the
// modes it is told to set. A test adjusts the script, calls install_vbe with the mode numbers to
// list, then calls the probe, the mode setter or the EDID read and checks the card's mode pointer,
// rm_video or rm_boot_params. Tests with several cases call SetUp again for each, so that one
// case's script does not carry into the next. The driver's mode numbers are the BIOS numbers plus
// 0x200, so BIOS mode 0x143 is expected as 0x343.
static bool operator==(const rm_video_mode &a, const rm_video_mode &b) {
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.depth == b.depth;
}

namespace {

constexpr uint16_t TEXT_ATTR = 0x0f;   // supported, BIOS output, colour, text
constexpr uint16_t LFB_ATTR = 0x9b;    // supported, colour, graphics, linear framebuffer
constexpr uint32_t LIST_LIN = 0xc5000; // where the BIOS keeps its mode list

// The defaults describe a direct-colour mode with one plane, so table rows give planes and model
// only where they differ. The masks are size and position pairs for red, green, blue and reserved:
// 8 bits at 16, 8 at 8, 8 at 0 and 8 at 24.
struct vbe_mode {
    uint16_t attr;
    uint16_t x, y;
    uint8_t bpp, planes = 1, model = 6;
    uint8_t masks[8] = {8, 16, 8, 8, 8, 0, 8, 24};
};

struct vbe_script {
    uint16_t version = 0x0300;
    uint32_t capabilities = 0;
    bool dac_switch_ok = true;
    bool ddc = true;
    bool set_ok = true; // AX=4F02h sets the mode
    std::map<uint16_t, vbe_mode> modes;
    std::vector<uint16_t> set_calls;
};

// The handler captures the script by reference: it must outlive the handler, and changes made
// after this call still take effect. Only the words in the list are written, so the caller
// supplies the 0xffff terminator itself.
void install_vbe(vbe_script &s, const std::vector<uint16_t> &list) {
    for (size_t i = 0; i < list.size(); i++)
        poke16(LIST_LIN + 2 * uint32_t(i), list[i]);
    fake_bios().on[0x10] = [&s](rm_regs &r) {
        switch (r.ax) {
        case 0x4f00: {
            auto *vi = static_cast<vesa_general_info *>(far_to_host(r.es, r.di));
            EXPECT_EQ(vi->signature, 0u); // the short block is asked for
            vi->signature = VESA_MAGIC;
            vi->version = s.version;
            vi->capabilities = s.capabilities;
            // A real-mode far pointer, segment in the high word: 0xc5000 becomes 0xc5000000, that
            // is c500:0000.
            vi->video_mode_ptr = (LIST_LIN >> 4) << 16 | (LIST_LIN & 0xf);
            vi->total_memory = 256; // 16 MiB
            r.ax = 0x004f;
            break;
        }
        case 0x4f01: {
            auto m = s.modes.find(r.cx);
            if (m == s.modes.end()) {
                // AL 0x4f says the function exists, AH 0x01 that it failed; success is 0x004f.
                r.ax = 0x014f;
                break;
            }
            auto *mi = static_cast<vesa_mode_info *>(far_to_host(r.es, r.di));
            mi->mode_attr = m->second.attr;
            mi->h_res = m->second.x;
            mi->v_res = m->second.y;
            mi->bpp = m->second.bpp;
            mi->memory_planes = m->second.planes;
            mi->memory_layout = m->second.model;
            // Bytes per scan line, without padding: 800 * 32 / 8 = 3200 for mode 0x143.
            mi->logical_scan = uint16_t(m->second.x * m->second.bpp / 8);
            mi->image_planes = 3;
            std::memcpy(&mi->rmask, m->second.masks, 8);
            mi->lfb_ptr = 0xfd000000;
            r.ax = 0x004f;
            break;
        }
        case 0x4f02:
            // Recorded before the outcome is chosen, so a refused mode set still shows up in
            // set_calls.
            s.set_calls.push_back(r.bx);
            r.ax = s.set_ok ? 0x004f : 0x014f;
            break;
        case 0x4f08:
            // On refusal AX stays 0x4f08, which the driver must not take for the success value
            // 0x004f.
            if (s.dac_switch_ok) {
                r.ax = 0x004f;
                r.bh = 8;
            }
            break;
        case 0x4f0a:
            r.ax = 0x004f;
            r.es = 0xc000;
            r.di = 0x1234;
            break;
        case 0x4f15:
            if (!s.ddc)
                break;
            // Only BL = 1 transfers a block. Its bytes count up from 0, so a misplaced or partial
            // copy shows in the comparison.
            if (r.bl == 1) {
                auto *e = static_cast<uint8_t *>(far_to_host(r.es, r.di));
                for (int i = 0; i < 128; i++)
                    e[i] = uint8_t(i);
            }
            r.ax = 0x004f;
            break;
        }
    };
}

class video_vesa : public realmode_test {
  protected:
    vbe_script vbe;
    void SetUp() override {
        realmode_test::SetUp();
        // Assigned in place, so a handler that already refers to this member stays valid.
        vbe = vbe_script{};
        qemu_heap();
        vbe.modes[0x108] = {TEXT_ATTR, 80, 60, 0};
        vbe.modes[0x143] = {LFB_ATTR, 800, 600, 32};
        // Memory model 4 is packed pixel: eight bits that index the palette, unlike the
        // direct-colour default.
        vbe.modes[0x105] = {LFB_ATTR, 1024, 768, 8, 1, 4};
        vbe.modes[0x102] = {LFB_ATTR, 800, 600, 4, 4, 3}; // planar
        // 0x1b is LFB_ATTR without bit 7 (0x80), the linear framebuffer bit.
        vbe.modes[0x110] = {0x1b, 640, 480, 15};          // no linear framebuffer
    }
    // Copies n entries from the card's mode pointer; n must not exceed what the probe returned, as
    // nothing here checks it.
    std::vector<rm_video_mode> listed(int n) {
        const rm_video_mode *m = rm_video_cards[RM_CARD_VESA].modes;
        return {m, m + n};
    }
};

TEST_F(video_vesa, probe_lists_text_and_linear_graphics_modes) {
    // Three entries survive: 0x102 is planar, 0x110 has no linear framebuffer, and 0x4143 and
    // 0x777 are above 0x1ff. The second 0x108 follows the terminator, so a walk that ran past
    // 0xffff would list a fourth mode.
    install_vbe(vbe, {0x108, 0x143, 0x105, 0x102, 0x110, 0x4143, 0x777, 0xffff, 0x108});
    int n = rm_vesa_probe();
    ASSERT_EQ(n, 3);
    EXPECT_EQ(listed(3), (std::vector<rm_video_mode>{
                             {0x308, 80, 60, 0}, {0x343, 800, 600, 32}, {0x305, 1024, 768, 8}}));
    // Numbers above 0x1ff are not even asked about.
    for (const auto &r : bios_calls(0x10)) {
        if (r.ax == 0x4f01) {
            EXPECT_LE(r.cx, 0x1ff);
        }
    }
}

TEST_F(video_vesa, controller_versions) {
    struct version_case {
        uint16_t version;
        int modes;
    };
    // 0x0102 is the lowest version accepted; below it even a usable mode must not be listed.
    for (auto c : {version_case{0x0101, 0}, {0x0102, 1}, {0x0200, 1}}) {
        SetUp();
        vbe.version = c.version;
        install_vbe(vbe, {0x108, 0xffff});
        EXPECT_EQ(rm_vesa_probe(), c.modes) << c.version;
    }
}

TEST_F(video_vesa, a_list_without_terminator_ends_with_its_segment) {
    install_vbe(vbe, {});
    // Fill the whole segment from the list's start with a number the BIOS
    // does not know: no 0xffff anywhere.
    for (uint32_t off = 0; off < 0x10000; off += 2)
        poke16(LIST_LIN + off, 0x1ff);
    EXPECT_EQ(rm_vesa_probe(), 0);
    // One 4F00h call plus one 4F01h call per word: 0x10000 bytes hold 0x8000 entries. The filler
    // 0x1ff is still within the range asked about, so each entry costs a call that can be counted.
    EXPECT_EQ(bios_calls(0x10, 0x4f).size(), 1u + 0x8000u);
}

// The list starts at the heap's next even offset and takes only the room
// the heap has; what it lists reads back through the card's pointer.
TEST_F(video_vesa, heap_bounds_the_list) {
    struct heap_case {
        uint16_t heap_ptr, room; // room from heap_ptr to the heap's end
        int modes;
    };
    const std::vector<rm_video_mode> all = {
        {0x308, 80, 60, 0}, {0x343, 800, 600, 32}, {0x305, 1024, 768, 8}};
    // Each case leaves 16 or 17 usable bytes, enough for two entries but not three. From 0x5a01
    // the list moves up to 0x5a02, and the skipped byte cuts the 17 bytes of room to 16.
    for (auto c : {heap_case{0x5a00, 17, 2}, {0x5a01, 17, 2}, {0x5a02, 16, 2}}) {
        SetUp();
        install_vbe(vbe, {0x108, 0x143, 0x105, 0xffff});
        fake_memory().setup_end = c.heap_ptr;
        rm_heap_init(uint16_t(c.heap_ptr + c.room));
        ASSERT_EQ(rm_vesa_probe(), c.modes) << c.heap_ptr << "+" << c.room;
        EXPECT_EQ(rm_seg_off(rm_video_cards[RM_CARD_VESA].modes), (c.heap_ptr + 1) & ~1)
            << c.heap_ptr;
        EXPECT_EQ(listed(c.modes), std::vector<rm_video_mode>(all.begin(), all.begin() + c.modes))
            << c.heap_ptr;
    }
}

TEST_F(video_vesa, no_vbe_lists_nothing_and_the_extra_range_fails) {
    // No INT 10h handler: AX comes back 0x4f00.
    EXPECT_EQ(rm_vesa_probe(), 0);
    rm_video_mode m{0x343, 0, 0, 0};
    EXPECT_EQ(rm_vesa_set_mode(&m), -1);
}

TEST_F(video_vesa, graphics_mode_stores_the_framebuffer) {
    install_vbe(vbe, {0xffff});
    // The list is empty, but the probe must still run first: it fetches the controller block,
    // whose total_memory of 256 is expected in lfb_size below.
    rm_vesa_probe();
    rm_video_mode m{0x343, 800, 600, 32};
    ASSERT_EQ(rm_vesa_set_mode(&m), 0);
    // 0x343 - 0x200 = 0x143, with bit 14 (0x4000) added to ask the BIOS for the linear
    // framebuffer.
    EXPECT_EQ(vbe.set_calls, std::vector<uint16_t>{0x4143}); // linear framebuffer
    const screen_info &si = rm_boot_params.screen_info;
    EXPECT_EQ(si.orig_video_isVGA, 0x23);
    EXPECT_EQ(si.lfb_width, 800);
    EXPECT_EQ(si.lfb_height, 600);
    EXPECT_EQ(si.lfb_depth, 32);
    EXPECT_EQ(si.lfb_linelength, 3200);
    EXPECT_EQ(si.lfb_base, 0xfd000000u);
    EXPECT_EQ(si.lfb_size, 256u);
    EXPECT_EQ(si.pages, 3);
    EXPECT_EQ(si.vesa_attributes, LFB_ATTR);
    const uint8_t masks[8] = {8, 16, 8, 8, 8, 0, 8, 24};
    EXPECT_EQ(std::memcmp(&si.red_size, masks, 8), 0);
    EXPECT_EQ(si.vesapm_seg, 0xc000);
    EXPECT_EQ(si.vesapm_off, 0x1234);
    EXPECT_TRUE(rm_video.graphics);
    EXPECT_FALSE(rm_video.do_restore);
}

TEST_F(video_vesa, palette_modes_report_the_dac_width) {
    struct dac_case {
        uint32_t capabilities;
        bool switch_ok;
        uint8_t width;
    };
    // Bit 0 of the capabilities says the DAC can switch to 8 bits. The width is 8 only if that bit
    // is set and the switch succeeds; otherwise it stays at 6.
    for (auto c : {dac_case{0, true, 6}, {1, true, 8}, {1, false, 6}}) {
        SetUp();
        vbe.capabilities = c.capabilities;
        vbe.dac_switch_ok = c.switch_ok;
        install_vbe(vbe, {0xffff});
        rm_vesa_probe();
        rm_video_mode m{0x305, 1024, 768, 8};
        ASSERT_EQ(rm_vesa_set_mode(&m), 0);
        const screen_info &si = rm_boot_params.screen_info;
        // All positions are 0 because a pixel is a palette index. Mode 0x105 reports the default
        // direct-colour masks, so a match also shows that they were replaced.
        const uint8_t expect[8] = {c.width, 0, c.width, 0, c.width, 0, c.width, 0};
        EXPECT_EQ(std::memcmp(&si.red_size, expect, 8), 0) << c.capabilities << c.switch_ok;
    }
}

TEST_F(video_vesa, text_mode_forces_its_geometry_and_restores_the_screen) {
    install_vbe(vbe, {0xffff});
    rm_video_mode m{0x308, 80, 60, 0};
    ASSERT_EQ(rm_vesa_set_mode(&m), 0);
    // The plain BIOS number: a text mode is set without the 0x4000 framebuffer bit.
    EXPECT_EQ(vbe.set_calls, std::vector<uint16_t>{0x108});
    EXPECT_FALSE(rm_video.graphics);
    EXPECT_TRUE(rm_video.do_restore);
    EXPECT_EQ(rm_video.force_x, 80);
    EXPECT_EQ(rm_video.force_y, 60);
    EXPECT_EQ(rm_boot_params.screen_info.orig_video_isVGA, 0);
}

TEST_F(video_vesa, other_modes_are_refused) {
    install_vbe(vbe, {0xffff});
    rm_video_mode m{0x310, 640, 480, 15};
    EXPECT_EQ(rm_vesa_set_mode(&m), -1);
    // The mode is turned down on its attributes, before any 4F02h call reaches the BIOS.
    EXPECT_TRUE(vbe.set_calls.empty());
    // A mode the BIOS fails to set leaves no framebuffer description.
    vbe.set_ok = false;
    rm_video_mode g{0x343, 800, 600, 32};
    EXPECT_EQ(rm_vesa_set_mode(&g), -1);
    EXPECT_EQ(vbe.set_calls, std::vector<uint16_t>{0x4143});
    EXPECT_FALSE(rm_video.graphics);
    EXPECT_EQ(rm_boot_params.screen_info.orig_video_isVGA, 0);
}

TEST_F(video_vesa, edid) {
    struct edid_case {
        uint16_t version;
        bool ddc;
        bool read;
    };
    // The read needs both VBE 2.0 or later and a BIOS that answers the DDC call; the last two
    // cases each lack one of these.
    for (auto c : {edid_case{0x0300, true, true},
                   {0x0200, true, true},
                   {0x0102, true, false},
                   {0x0300, false, false}}) {
        SetUp();
        vbe.version = c.version;
        vbe.ddc = c.ddc;
        install_vbe(vbe, {0xffff});
        rm_vesa_probe();
        rm_vesa_store_edid();
        const uint8_t *e = rm_boot_params.edid_info.dummy;
        // Where nothing was read, all 128 bytes must hold the filler 0x13. Byte 19 is 0x13 either
        // way, but the others tell the two outcomes apart.
        for (int i = 0; i < 128; i++)
            ASSERT_EQ(e[i], c.read ? i : 0x13) << c.version << " " << i;
    }
    // Without any VBE the block stays zero, so there is no DDC call at all.
    SetUp();
    rm_vesa_store_edid();
    EXPECT_EQ(rm_boot_params.edid_info.dummy[0], 0x13);
    EXPECT_TRUE(bios_calls(0x10).empty());
}

} // namespace
