// Video mode selection: probing the cards, the mode number, setting and recording the mode.
#include "realmode/boot_record.h"
#include "realmode/console.h"
#include "realmode/heap.h"
#include "realmode/vga_regs.h"
#include "realmode/video.h"

// Turns the requested mode number into a mode set on the screen and recorded in the boot
// parameters. The selection records the geometry, saves the screen, probes the cards and then
// tries the number, falling back to the menu until one can be set. Afterwards the geometry is
// recorded again, and the saved text is written back if the mode was changed. The cards' lists and
// the saved screen share the heap, which is reset once at the start.
rm_video_state rm_video;

// The order must match the RM_CARD_ indices, and it also decides menu positions and which card
// wins a match. Beyond their lists, VESA accepts 0x0200 to 0x03ff and BIOS 0x0100 to 0x017f.
rm_video_card rm_video_cards[RM_VIDEO_CARDS] = {
    {"VGA", rm_vga_set_mode, rm_vga_probe, nullptr, 0, false, 0, 0},
    {"VESA", rm_vesa_set_mode, rm_vesa_probe, nullptr, 0, false, VIDEO_FIRST_VESA, 0x200},
    {"BIOS", rm_bios_set_mode, rm_bios_probe, nullptr, 0, true, VIDEO_FIRST_BIOS, 0x80},
};

void rm_probe_video_cards(bool on_request) {
    // Each group is probed once, so a repeated call neither rebuilds the lists nor takes more
    // heap.
    if (rm_video.probed[on_request])
        return;
    rm_video.probed[on_request] = true;
    for (rm_video_card &card : rm_video_cards)
        if (card.on_request == on_request)
            card.nmodes = card.probe ? card.probe() : 0;
}

bool rm_video_mode_known(uint16_t mode) {
    for (const rm_video_card &card : rm_video_cards)
        for (int i = 0; i < card.nmodes; i++)
            if (card.modes[i].mode == mode)
                return true;
    return false;
}

// Rewrites the vertical display end for the font and row count in use.
static void recalc_vertical(void) {
    uint32_t font = rm_bda_read8(BDA_CHAR_HEIGHT);
    uint32_t rows = rm_video.force_y ? rm_video.force_y : rm_bda_read8(BDA_VIDEO_ROWS) + 1u;
    // 25 rows of 16 lines end at 399 = 0x18f: 0x8f goes to register 0x12, bit 8 to bit 1 of the
    // overflow register 0x07, and bit 9 to its bit 6.
    uint32_t end = rows * font - 1;
    uint16_t crtc = rm_vga_crtc();

    uint8_t ov = rm_vga_in_idx(crtc, 0x07);
    // Bit 7 of register 0x11 locks registers 0 to 7, so it must be cleared before 0x07 is written.
    rm_vga_out_idx(rm_vga_in_idx(crtc, 0x11) & 0x7f, crtc, 0x11); // unprotect
    rm_vga_out_idx(uint8_t(end), crtc, 0x12);
    ov = uint8_t((ov & 0xbd) | ((end >> 7) & 0x02) | ((end >> 3) & 0x40));
    rm_vga_out_idx(ov, crtc, 0x07);
}

static int set_mode_on(const rm_video_card &card, const rm_video_mode *m) {
    return card.set_mode ? card.set_mode(m) : -1;
}

int rm_set_video_mode(uint16_t mode) {
    if (mode == VIDEO_CURRENT_MODE)
        return 0;
    if (mode == VIDEO_NORMAL_MODE)
        mode = VIDEO_80x25;
    else if (mode == VIDEO_EXTENDED_MODE)
        mode = VIDEO_8POINT;

    // The special numbers are replaced above because 0xffff and 0xfffe contain the VIDEO_RECALC
    // bit themselves.
    uint16_t m = mode & ~VIDEO_RECALC;
    uint16_t real_mode = 0;
    bool done = false;
    unsigned n = 0; // menu position: every mode with a size counts
    for (const rm_video_card &card : rm_video_cards) {
        for (int i = 0; i < card.nmodes && !done; i++) {
            const rm_video_mode *mi = &card.modes[i];
            bool counts = mi->x || mi->y;
            // The size form in 32 bits, so that large graphics modes do not
            // alias small numbers.
            uint32_t size_id = (uint32_t(mi->y) << 8) + mi->x;
            // The first match in card order wins, whether by menu position, mode number or size
            // form. The 80x25 text mode answers to 0x0f00 and to 0x1950.
            if ((counts && n == m) || mi->mode == m || size_id == m) {
                if (set_mode_on(card, mi))
                    return -1;
                real_mode = mi->mode;
                done = true;
            }
            if (counts)
                n++;
        }
        if (done)
            break;
    }

    if (!done) {
        for (const rm_video_card &card : rm_video_cards) {
            // The first test keeps the subtraction from going negative. 0x0317 is 0x117 into the
            // VESA range and is accepted there, with a size of zero since none is known.
            if (m >= card.xmode_first && m - card.xmode_first < card.xmode_n) {
                rm_video_mode mi = {m, 0, 0, 0};
                if (set_mode_on(card, &mi))
                    return -1;
                real_mode = m;
                done = true;
                break;
            }
        }
    }
    if (!done)
        return -1;

    // Tested on mode, since m has lost the flag, and done last because setting a mode reprograms
    // these registers.
    if (mode & VIDEO_RECALC)
        recalc_vertical();
    rm_boot_params.hdr.vid_mode = real_mode;
    return 0;
}

void rm_select_video_mode(void) {
    uint16_t mode = rm_boot_params.hdr.vid_mode;
    rm_heap_reset();

    if (!rm_video.graphics)
        rm_store_video_params();
    // The copy is taken before the cards use the heap for their lists and before the menu writes
    // to the screen.
    rm_save_screen();
    rm_probe_video_cards(false);

    for (;;) {
        if (mode == VIDEO_ASK_MODE)
            mode = rm_video_menu();
        if (!rm_set_video_mode(mode))
            break;
        rm_printf("Undefined video mode number: %x\n", mode);
        mode = VIDEO_ASK_MODE;
    }
    // The number as chosen, VIDEO_RECALC included, replaces the one rm_set_video_mode stored.
    rm_boot_params.hdr.vid_mode = mode;
    rm_vesa_store_edid();
    // The restore lays out its rows by this geometry, so it must describe the new mode first.
    if (!rm_video.graphics)
        rm_store_video_params();
    if (rm_video.do_restore)
        rm_restore_screen();
}
