// Further text modes found by trying BIOS mode numbers one by one; probed
// only when the user asks for a scan.
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/vga_regs.h"
#include "realmode/video.h"

// Finds further text modes by switching the screen to each BIOS mode from 0x14 to 0x7f, and sets
// one of them later by its number. A mode counts as set when the BIOS reports it back as current.
// The probe reads the registers and the BIOS data area of the mode then live, so a candidate has
// to be set before it is examined. Its entries lie one after another on the heap, and the original
// mode is set again at the end.
static void bios_set(uint8_t mode) {
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ah = 0x00;
    ireg.al = mode;
    rm_bios_call(0x10, &ireg, nullptr);
}

static uint8_t bios_current_mode(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x0f;
    rm_bios_call(0x10, &ireg, &oreg);
    // Bit 7 is not part of the number: 0x83 means mode 3.
    return oreg.al & 0x7f;
}

static int set_bios_video_mode(uint8_t mode) {
    bios_set(mode);
    uint8_t now = bios_current_mode();
    // Set on failure too, since the attempt may already have cleared the screen.
    rm_video.do_restore = true;
    if (now == mode)
        return 0;
    // The mode did not take: put back the one the screen had.
    if (now != rm_boot_params.screen_info.orig_video_mode)
        bios_set(rm_boot_params.screen_info.orig_video_mode);
    return -1;
}

int rm_bios_set_mode(const rm_video_mode *mode) {
    // The cast strips VIDEO_FIRST_BIOS: 0x0114 becomes 0x14.
    return set_bios_video_mode(uint8_t(mode->mode));
}

int rm_bios_probe(void) {
    if (rm_video.adapter != ADAPTER_EGA && rm_video.adapter != ADAPTER_VGA)
        return 0;

    rm_video_card &card = rm_video_cards[RM_CARD_BIOS];
    uint8_t saved_mode = rm_boot_params.screen_info.orig_video_mode;
    uint16_t crtc = rm_vga_crtc();
    // Aligning first makes the first slot start exactly where card.modes points.
    rm_heap_align(2);
    card.modes = static_cast<rm_video_mode *>(rm_seg_ptr(rm_heap_ptr));

    int count = 0;
    for (uint16_t m = 0x14; m <= 0x7f; m++) {
        if (rm_heap_free() < sizeof(rm_video_mode))
            break;
        if (rm_video_mode_known(uint16_t(VIDEO_FIRST_BIOS + m)))
            continue;
        if (set_bios_video_mode(uint8_t(m)))
            continue;
        // Graphics modes are not listed.
        if ((rm_vga_in_idx(VGA_ATTR_PORT, 0x10) & 1) || (rm_vga_in_idx(VGA_GFX_PORT, 0x06) & 1) ||
            rm_vga_in_idx(crtc, 0x0f))
            continue;

        auto *slot = static_cast<rm_video_mode *>(rm_heap_get(sizeof(rm_video_mode), 2));
        if (!slot)
            break;
        slot->mode = uint16_t(VIDEO_FIRST_BIOS + m);
        slot->x = rm_bda_read16(BDA_VIDEO_COLS);
        slot->y = uint16_t(rm_bda_read8(BDA_VIDEO_ROWS) + 1);
        slot->depth = 0;
        count++;
    }
    set_bios_video_mode(saved_mode);
    return count;
}
