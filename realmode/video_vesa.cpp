// Modes of the VESA BIOS extension: text modes and linear-framebuffer
// graphics modes, and the display's EDID block.
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/string_ops.h"
#include "realmode/vesa.h"
#include "realmode/video.h"

// Lists and sets the modes of the VESA BIOS, describes the framebuffer of a graphics mode and
// fetches the display's EDID block. The two blocks here are shared: the probe has the BIOS fill
// the controller block, which the framebuffer and EDID steps read later, while each mode query
// overwrites the mode block. Setting a mode therefore queries that mode again first, and the
// framebuffer description is taken from the result.
vesa_general_info rm_vginfo;
vesa_mode_info rm_vminfo;

constexpr uint16_t VBE_OK = 0x004f;
// Bit 14 of the number passed when setting a mode asks for the linear framebuffer.
constexpr uint16_t VBE_LINEAR_FB = 0x4000;

// Mode classes by their attributes.
static bool is_text_mode(uint16_t attr) {
    // Bits 0 (supported) and 2 (BIOS text output) must be set and bit 4 (graphics) clear: 0x07
    // passes, 0x1f does not.
    return (attr & 0x15) == 0x05;
}
static bool is_lfb_graphics(uint16_t attr) {
    // Needs bits 0 (supported), 3 (colour), 4 (graphics) and 7 (linear framebuffer) all set.
    return (attr & 0x99) == 0x99;
}

static uint16_t get_mode_info(uint16_t mode) {
    // Cleared first, so that a field the BIOS leaves alone reads as 0 and not as the previous
    // mode's value.
    rm_memset(&rm_vminfo, 0, sizeof(rm_vminfo));
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x4f01;
    ireg.cx = mode;
    rm_far_ptr fp = rm_far(&rm_vminfo);
    ireg.es = fp.seg;
    ireg.di = fp.off;
    rm_bios_call(0x10, &ireg, &oreg);
    return oreg.ax;
}

int rm_vesa_probe(void) {
    rm_video_card &card = rm_video_cards[RM_CARD_VESA];
    rm_heap_align(2);
    auto *list = static_cast<rm_video_mode *>(rm_seg_ptr(rm_heap_ptr));
    // The slots taken below must follow each other from here, so nothing else may take heap space
    // during the walk.
    card.modes = list;

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x4f00;
    rm_far_ptr fp = rm_far(&rm_vginfo);
    ireg.es = fp.seg;
    ireg.di = fp.off;
    rm_bios_call(0x10, &ireg, &oreg);
    // 0x004f means that the function is supported and succeeded. Versions before 1.2 are turned
    // away.
    if (oreg.ax != VBE_OK || rm_vginfo.signature != VESA_MAGIC || rm_vginfo.version < 0x0102)
        return 0;

    int count = 0;
    uint16_t list_seg = uint16_t(rm_vginfo.video_mode_ptr >> 16);
    // The list is the BIOS's; its walk ends at the end of its segment even
    // when no 0xffff ends it.
    for (uint32_t off = rm_vginfo.video_mode_ptr & 0xffff; off + 2 <= 0x10000; off += 2) {
        // Selected anew for each entry, so that the walk does not depend on FS surviving the BIOS
        // call in get_mode_info.
        rm_set_fs(list_seg);
        uint16_t mode = rm_rdfs16(uint16_t(off));
        if (mode == 0xffff)
            break;
        if (rm_heap_free() < sizeof(rm_video_mode))
            break;
        // A higher number would fall outside the 0x200 extra numbers the card table gives VESA.
        if (mode > 0x1ff)
            continue;
        if (get_mode_info(mode) != VBE_OK)
            continue;

        // VESA mode 0x117 is listed as 0x317, clear of the BIOS card's range.
        rm_video_mode entry = {uint16_t(mode + VIDEO_FIRST_VESA), rm_vminfo.h_res, rm_vminfo.v_res,
                               0};
        // Text entries keep depth 0, which the menu takes as text. Graphics modes also need a
        // single plane and a packed-pixel (4) or direct-colour (6) layout.
        if (is_text_mode(rm_vminfo.mode_attr)) {
            // listed as it is
        } else if (is_lfb_graphics(rm_vminfo.mode_attr) &&
                   (rm_vminfo.memory_layout == 4 || rm_vminfo.memory_layout == 6) &&
                   rm_vminfo.memory_planes == 1) {
            entry.depth = rm_vminfo.bpp;
        } else {
            continue;
        }
        auto *slot = static_cast<rm_video_mode *>(rm_heap_get(sizeof(rm_video_mode), 2));
        if (!slot)
            break;
        *slot = entry;
        count++;
    }
    return count;
}

// The framebuffer description of the graphics mode just set.
static void store_framebuffer(void) {
    screen_info &si = rm_boot_params.screen_info;
    si.orig_video_isVGA = VIDEO_TYPE_VLFB;
    si.vesa_attributes = rm_vminfo.mode_attr;
    si.lfb_linelength = rm_vminfo.logical_scan;
    si.lfb_width = rm_vminfo.h_res;
    si.lfb_height = rm_vminfo.v_res;
    si.lfb_depth = rm_vminfo.bpp;
    si.pages = rm_vminfo.image_planes;
    si.lfb_base = rm_vminfo.lfb_ptr;
    // Copies the four size and position pairs at once, which requires both structures to hold
    // these eight bytes in the same order.
    rm_memcpy(&si.red_size, &rm_vminfo.rmask, 8);
    // In units of 64 KiB: 256 stands for 16 MiB.
    si.lfb_size = rm_vginfo.total_memory;

    rm_regs ireg, oreg;
    if (rm_vminfo.bpp <= 8) {
        // Palette mode: the DAC width stands for every channel.
        uint8_t dac = 6;
        // Capability bit 0 says that the DAC can be switched to 8 bits per channel. The BIOS
        // returns the width it really set in BH; without the switch it stays 6.
        if (rm_vginfo.capabilities & 1) {
            rm_init_regs(&ireg);
            ireg.ax = 0x4f08;
            ireg.bh = 8;
            rm_bios_call(0x10, &ireg, &oreg);
            if (oreg.ax == VBE_OK)
                dac = oreg.bh;
        }
        si.red_size = si.green_size = si.blue_size = si.rsvd_size = dac;
        si.red_pos = si.green_pos = si.blue_pos = si.rsvd_pos = 0;
    }

    rm_init_regs(&ireg);
    ireg.ax = 0x4f0a; // protected-mode interface
    rm_bios_call(0x10, &ireg, &oreg);
    if (oreg.ax == VBE_OK) {
        si.vesapm_seg = oreg.es;
        si.vesapm_off = oreg.di;
    }
}

int rm_vesa_set_mode(const rm_video_mode *mode) {
    uint16_t vesa_mode = uint16_t(mode->mode - VIDEO_FIRST_VESA);
    // Besides checking the number, this refills rm_vminfo, which may still describe another mode.
    if (get_mode_info(vesa_mode) != VBE_OK)
        return -1;

    bool graphics;
    if (is_text_mode(rm_vminfo.mode_attr)) {
        graphics = false;
    } else if (is_lfb_graphics(rm_vminfo.mode_attr)) {
        graphics = true;
        vesa_mode |= VBE_LINEAR_FB;
    } else {
        return -1;
    }

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x4f02;
    ireg.bx = vesa_mode;
    rm_bios_call(0x10, &ireg, &oreg);
    if (oreg.ax != VBE_OK)
        return -1;

    // Changed only after the BIOS has accepted the mode, so a refused one leaves the state as it
    // was. In graphics mode the text geometry and the screen restore are skipped.
    rm_video.graphics = graphics;
    if (!graphics) {
        // A number from the extra range has no size: the BIOS data area's
        // geometry is used then.
        rm_video.force_x = mode->x;
        rm_video.force_y = mode->y;
        rm_video.do_restore = true;
    } else {
        store_framebuffer();
    }
    return 0;
}

void rm_vesa_store_edid(void) {
    // This pattern stays in place when the BIOS offers no display data or writes none.
    rm_memset(&rm_boot_params.edid_info, 0x13, sizeof(rm_boot_params.edid_info));
    if (rm_vginfo.version < 0x0200)
        return; // no display data channel before VBE 2.0

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x4f15; // DDC capabilities
    ireg.bl = 0;
    ireg.es = 0;
    ireg.di = 0;
    rm_bios_call(0x10, &ireg, &oreg);
    if (oreg.ax != VBE_OK)
        return;

    rm_init_regs(&ireg);
    // The BIOS writes the block straight into the boot parameters.
    ireg.ax = 0x4f15; // read EDID block 0
    ireg.bl = 1;
    ireg.cx = 0;
    ireg.dx = 0;
    rm_far_ptr fp = rm_far(&rm_boot_params.edid_info);
    ireg.es = fp.seg;
    ireg.di = fp.off;
    rm_bios_call(0x10, &ireg, nullptr);
}
