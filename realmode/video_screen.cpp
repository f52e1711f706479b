// Text-screen geometry for the kernel core, and the copy of the screen kept
// across a mode change.
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/string_ops.h"
#include "realmode/vga_regs.h"
#include "realmode/video.h"

constexpr uint16_t BLANK_CELL = 0x0720;                // a space in colour 7
constexpr uint8_t SCREEN_FLAG_CURSOR_HIDDEN = 1u << 0; // screen_info.flags
// Both text windows (0xb0000 and 0xb8000) are 32 KiB: 0x4000 cells.
constexpr uint16_t TEXT_WINDOW_CELLS = 0x4000;
constexpr uint16_t MAX_TEXT_COUNT = 0xff; // orig_video_cols and _lines are bytes

static void store_cursor_position(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x03;
    rm_bios_call(0x10, &ireg, &oreg);
    screen_info &si = rm_boot_params.screen_info;
    si.orig_x = oreg.dl;
    si.orig_y = oreg.dh;
    if ((oreg.ch & 0x20) || (oreg.ch & 0x1f) > (oreg.cl & 0x1f))
        si.flags |= SCREEN_FLAG_CURSOR_HIDDEN;
}

void rm_store_video_params(void) {
    store_cursor_position();

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x0f;
    rm_bios_call(0x10, &ireg, &oreg);
    screen_info &si = rm_boot_params.screen_info;
    si.orig_video_mode = oreg.al & 0x7f;
    si.orig_video_page = oreg.bh;
    rm_video.video_segment = si.orig_video_mode == 7 ? 0xb000 : 0xb800;

    si.orig_video_points = rm_bda_read16(BDA_CHAR_HEIGHT);
    uint16_t cols = rm_bda_read16(BDA_VIDEO_COLS);
    uint16_t rows = rm_video.adapter != ADAPTER_CGA ? rm_bda_read8(BDA_VIDEO_ROWS) + 1 : 25;
    if (rm_video.force_x)
        cols = rm_video.force_x;
    if (rm_video.force_y)
        rows = rm_video.force_y;
    // The data area's bytes are not to be trusted: each count must fit its
    // byte (a rows byte of 0xff reads as 256 lines), and the screen must fit
    // the 32 KiB text window, as the loader's console requires too, or the
    // copy and the restore would run past it through a 16-bit offset.
    if (cols > MAX_TEXT_COUNT)
        cols = MAX_TEXT_COUNT;
    if (rows > MAX_TEXT_COUNT)
        rows = MAX_TEXT_COUNT;
    if (cols && rows > TEXT_WINDOW_CELLS / cols)
        rows = uint16_t(TEXT_WINDOW_CELLS / cols);
    si.orig_video_cols = uint8_t(cols);
    si.orig_video_lines = uint8_t(rows);
}

void rm_save_screen(void) {
    const screen_info &si = rm_boot_params.screen_info;
    rm_video.saved.x = si.orig_video_cols;
    rm_video.saved.y = si.orig_video_lines;
    rm_video.saved.curx = si.orig_x;
    rm_video.saved.cury = si.orig_y;
    rm_video.saved.data = nullptr;

    uint32_t size = 2u * rm_video.saved.x * rm_video.saved.y;
    if (rm_heap_free() < size + 512)
        return;
    auto *copy = static_cast<uint16_t *>(rm_heap_get(size, 2));
    if (!copy)
        return;
    rm_set_fs(rm_video.video_segment);
    rm_copy_from_fs(copy, 0, size);
    rm_video.saved.data = copy;
}

void rm_restore_screen(void) {
    if (rm_video.graphics || !rm_video.saved.data)
        return;

    const screen_info &si = rm_boot_params.screen_info;
    uint32_t xs = si.orig_video_cols, ys = si.orig_video_lines;
    uint32_t saved_x = rm_video.saved.x, saved_y = rm_video.saved.y;
    uint32_t copy_x = saved_x < xs ? saved_x : xs;
    const uint16_t *src = rm_video.saved.data;
    uint16_t dst = 0;

    rm_set_fs(rm_video.video_segment);
    for (uint32_t y = 0; y < ys; y++) {
        uint32_t x = 0;
        if (y < saved_y) {
            for (; x < copy_x; x++, dst += 2)
                rm_wrfs16(src[x], dst);
            src += saved_x;
        }
        for (; x < xs; x++, dst += 2)
            rm_wrfs16(BLANK_CELL, dst);
    }

    uint32_t curx = rm_video.saved.curx, cury = rm_video.saved.cury;
    if (curx >= xs)
        curx = xs ? xs - 1 : 0;
    if (cury >= ys)
        cury = ys ? ys - 1 : 0;
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ah = 0x02;
    ireg.bh = 0;
    ireg.dh = uint8_t(cury);
    ireg.dl = uint8_t(curx);
    rm_bios_call(0x10, &ireg, nullptr);
    store_cursor_position();
}
