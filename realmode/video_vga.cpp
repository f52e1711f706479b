// The standard VGA text modes (and their CGA/MDA/HGC and EGA subsets).
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/port_ops.h"
#include "realmode/vga_regs.h"
#include "realmode/video.h"

// Finds out which adapter is present, offers the text modes it can show, and sets them. The probe
// picks one of these fixed lists, so this card needs no heap. Setting a mode starts from a plain
// BIOS text mode and then changes the font, the scan line count or both. The resulting size is
// left in the shared video state, from which the geometry is recorded later.
static constexpr rm_video_mode cga_modes[] = {
    {VIDEO_80x25, 80, 25, 0},
};
static constexpr rm_video_mode ega_modes[] = {
    {VIDEO_80x25, 80, 25, 0},
    {VIDEO_8POINT, 80, 43, 0},
};
// The row counts are scan lines divided by font height: 400 / 8 = 50, 350 / 8 = 43, 400 / 14 = 28,
// 480 / 16 = 30, 476 / 14 = 34 and 480 / 8 = 60.
static constexpr rm_video_mode vga_modes[] = {
    {VIDEO_80x25, 80, 25, 0}, {VIDEO_8POINT, 80, 50, 0}, {VIDEO_80x43, 80, 43, 0},
    {VIDEO_80x28, 80, 28, 0}, {VIDEO_80x30, 80, 30, 0},  {VIDEO_80x34, 80, 34, 0},
    {VIDEO_80x60, 80, 60, 0},
};

static void int10(uint16_t ax, uint8_t bl) {
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ax = ax;
    ireg.bl = bl;
    rm_bios_call(0x10, &ireg, nullptr);
}

static void set_cursor_shape(uint16_t cx) {
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ax = 0x0100;
    ireg.cx = cx;
    rm_bios_call(0x10, &ireg, nullptr);
}

static void font_8point(void) {
    int10(0x1112, 0);    // load the 8x8 font
    int10(0x1200, 0x20); // alternate print-screen handler
    int10(0x1201, 0x34); // no cursor emulation
    set_cursor_shape(0x0607);
}

static void font_14point(void) {
    int10(0x1111, 0); // load the 8x14 font
    int10(0x1201, 0x34);
    set_cursor_shape(0x0b0c);
}

static void scan_lines_480(void) {
    uint16_t crtc = rm_vga_crtc();
    // Must come first: with bit 7 clear it unlocks registers 0 to 7, two of which are written
    // next.
    rm_vga_out_idx(0x0c, crtc, 0x11); // vertical sync end, unprotected
    rm_vga_out_idx(0x0b, crtc, 0x06); // vertical total
    rm_vga_out_idx(0x3e, crtc, 0x07); // overflow
    rm_vga_out_idx(0xea, crtc, 0x10); // vertical sync start
    rm_vga_out_idx(0xdf, crtc, 0x12); // vertical display end
    rm_vga_out_idx(0xe7, crtc, 0x15); // vertical blank start
    rm_vga_out_idx(0x04, crtc, 0x16); // vertical blank end
    uint8_t misc = rm_inb(VGA_MISC_READ);
    // Bit 0 is kept because it selects the colour or mono CRTC port that rm_vga_crtc reports.
    rm_outb(uint8_t((misc & 0x0d) | 0xe2), VGA_MISC_WRITE); // 480-line clock and sync
}

static void vertical_end(uint32_t lines) {
    uint16_t crtc = rm_vga_crtc();
    uint32_t end = lines - 1;
    // Bits 8 and 9 of the end line go to bits 1 and 6 of the overflow register. For 476 lines the
    // end is 475 = 0x1db, giving 0x3e here and 0xdb in register 0x12.
    rm_vga_out_idx(uint8_t(0x3c | ((end >> 7) & 0x02) | ((end >> 3) & 0x40)), crtc, 0x07);
    rm_vga_out_idx(uint8_t(end), crtc, 0x12);
}

int rm_vga_set_mode(const rm_video_mode *mode) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x0f;
    rm_bios_call(0x10, &ireg, &oreg);
    // A monochrome screen stays in mode 7; any other starts from mode 3, 80x25 in colour.
    uint8_t base = (oreg.al & 0x7f) == 7 ? 7 : 3;
    int10(base, 0); // AH = 0: set mode

    rm_video.do_restore = true;
    // rm_store_video_params uses this size instead of the BIOS data area's, which does not follow
    // direct register writes.
    rm_video.force_x = mode->x;
    rm_video.force_y = mode->y;

    switch (mode->mode) {
    case VIDEO_8POINT:
        font_8point();
        break;
    case VIDEO_80x43:
        // The scan line choice takes effect at the next mode set, hence the second one before the
        // font is loaded.
        int10(0x1201, 0x30); // 350 scan lines
        int10(0x0003, 0);
        font_8point();
        break;
    case VIDEO_80x28:
        font_14point();
        break;
    case VIDEO_80x30:
        scan_lines_480();
        vertical_end(480);
        break;
    case VIDEO_80x34:
        scan_lines_480();
        font_14point();
        // Loading a font makes the BIOS reprogram the vertical end for its own line count, so this
        // has to come last. 34 rows of 14 lines use 476 of the 480.
        vertical_end(476);
        break;
    case VIDEO_80x60:
        scan_lines_480();
        font_8point();
        vertical_end(480);
        break;
    default:
        break;
    }
    return 0;
}

int rm_vga_probe(void) {
    static const char *const names[] = {"CGA/MDA/HGC", "EGA", "VGA"};
    static const rm_video_mode *const lists[] = {cga_modes, ega_modes, vga_modes};
    static const uint8_t counts[] = {sizeof(cga_modes) / sizeof(cga_modes[0]),
                                     sizeof(ega_modes) / sizeof(ega_modes[0]),
                                     sizeof(vga_modes) / sizeof(vga_modes[0])};

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x1200;
    ireg.bl = 0x10; // EGA information
    rm_bios_call(0x10, &ireg, &oreg);
    rm_boot_params.screen_info.orig_video_ega_bx = oreg.bx;

    // BL comes back unchanged when the BIOS does not know the call, which means neither EGA nor
    // VGA.
    if (oreg.bl == 0x10) {
        rm_video.adapter = ADAPTER_CGA;
    } else {
        ireg.ax = 0x1a00; // display combination
        rm_bios_call(0x10, &ireg, &oreg);
        // A VGA BIOS confirms the call by returning 0x1a in AL; an EGA BIOS does not.
        if (oreg.al == 0x1a) {
            rm_video.adapter = ADAPTER_VGA;
            rm_boot_params.screen_info.orig_video_isVGA = VIDEO_TYPE_VGAC;
        } else {
            rm_video.adapter = ADAPTER_EGA;
        }
    }

    rm_video_card &card = rm_video_cards[RM_CARD_VGA];
    // The adapter value indexes all three tables, so their order must follow rm_adapter.
    card.name = names[rm_video.adapter];
    card.modes = lists[rm_video.adapter];
    return counts[rm_video.adapter];
}
