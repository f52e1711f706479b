// Text geometry for the kernel core and the screen copy kept across a
// mode change.
#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"
#include "realmode/video.h"
#include "tests/unit/realmode/realmode_test.h"

namespace {

// Checks how the text geometry is worked out and how the screen is saved and put back around a
// mode change. The fake BIOS answers cursor and mode queries from this state, while columns, rows
// and character height come from the BIOS data area; rm_store_video_params turns both into
// screen_info and the text segment. rm_save_screen copies as many cells as screen_info describes
// to the heap, and rm_restore_screen lays them out by the geometry found there when it runs. Tests
// therefore prepare the heap before saving and change screen_info between the two calls.
struct bios_text_state {
    uint8_t mode = 3;
    uint8_t cur_x = 5, cur_y = 7;
    uint8_t cursor_start = 0x06, cursor_end = 0x07;
    std::vector<std::pair<uint8_t, uint8_t>> cursor_sets; // (row, column)
};

class video_screen : public realmode_test {
  protected:
    bios_text_state bios;
    void SetUp() override {
        realmode_test::SetUp();
        bios = bios_text_state{};
        fake_bios().on[0x10] = [this](rm_regs &r) {
            if (r.ah == 0x03) {
                r.dl = bios.cur_x;
                r.dh = bios.cur_y;
                r.ch = bios.cursor_start;
                r.cl = bios.cursor_end;
            } else if (r.ah == 0x0f) {
                // Bit 7 is the don't-clear flag, returned here so that store_params can check that
                // it is stripped: 0x83 must be stored as 3.
                r.al = bios.mode | 0x80;
                r.bh = 1;
            } else if (r.ah == 0x02) {
                // The position is recorded and also becomes the current one, so a later AH=0x03
                // query returns what was just set.
                bios.cursor_sets.push_back({r.dh, r.dl});
                bios.cur_x = r.dl;
                bios.cur_y = r.dh;
            }
        };
        set_bda(80, 25, 16);
    }
    // The data area holds the number of the last row, so 25 rows are stored as 24.
    void set_bda(uint16_t cols, uint8_t rows, uint16_t height) {
        poke16(0x44a, cols);
        *lin_ptr(0x484) = uint8_t(rows - 1);
        poke16(0x485, height);
    }
    // Each cell holds attribute 0x1f and the low byte of its index as the character: cell 81 is
    // 0x1f51. Rows laid out with the wrong width therefore show up as wrong characters.
    void fill_screen(uint32_t seg_lin, uint16_t cols, uint16_t rows) {
        for (uint32_t i = 0; i < uint32_t(cols) * rows; i++)
            poke16(seg_lin + 2 * i, uint16_t(0x1f00 | (i & 0xff)));
    }
};

TEST_F(video_screen, store_params) {
    rm_video.adapter = ADAPTER_VGA;
    rm_store_video_params();
    const screen_info &si = rm_boot_params.screen_info;
    EXPECT_EQ(si.orig_x, 5);
    EXPECT_EQ(si.orig_y, 7);
    EXPECT_EQ(si.orig_video_mode, 3); // without the don't-clear bit
    EXPECT_EQ(si.orig_video_page, 1);
    EXPECT_EQ(si.orig_video_cols, 80);
    EXPECT_EQ(si.orig_video_lines, 25);
    EXPECT_EQ(si.orig_video_points, 16);
    EXPECT_EQ(si.flags & 1, 0);
    EXPECT_EQ(rm_video.video_segment, 0xb800);
}

TEST_F(video_screen, geometry_sources) {
    struct geo_case {
        const char *what;
        uint8_t adapter, mode;
        uint16_t force_x, force_y;
        uint8_t cols, lines;
        uint16_t segment;
    };
    const geo_case cases[] = {
        {"VGA reads the rows", ADAPTER_VGA, 3, 0, 0, 132, 43, 0xb800},
        {"CGA always has 25 rows", ADAPTER_CGA, 3, 0, 0, 132, 25, 0xb800},
        {"forced geometry wins", ADAPTER_VGA, 3, 80, 60, 80, 60, 0xb800},
        {"monochrome text", ADAPTER_EGA, 7, 0, 0, 132, 43, 0xb000},
    };
    for (const auto &c : cases) {
        SetUp();
        // Every case sees the same 132x43 data area, so a different expected size must come from
        // the adapter rule or the forced values.
        set_bda(132, 43, 8);
        bios.mode = c.mode;
        rm_video.adapter = c.adapter;
        rm_video.force_x = c.force_x;
        rm_video.force_y = c.force_y;
        rm_store_video_params();
        EXPECT_EQ(rm_boot_params.screen_info.orig_video_cols, c.cols) << c.what;
        EXPECT_EQ(rm_boot_params.screen_info.orig_video_lines, c.lines) << c.what;
        EXPECT_EQ(rm_video.video_segment, c.segment) << c.what;
    }
}

// Geometry from a data area that claims too much is clamped to what the
// bytes hold and what the 32 KiB text window holds (0x4000 cells).
TEST_F(video_screen, geometry_is_clamped_to_the_text_window) {
    struct clamp_case {
        uint16_t bda_cols;
        uint8_t bda_rows_minus_1;
        uint16_t force_x, force_y;
        uint8_t cols, lines;
    };
    // Columns are limited to 255 first, then lines to the smaller of 255 and 0x4000 / columns:
    // 16384 / 80 is 204, 16384 / 255 is 64, and 16384 / 64 is 256, cut to 255. With 0 columns
    // there is nothing to divide by and the 25 lines stay. Forced sizes are limited too, so 300
    // becomes 255.
    const clamp_case cases[] = {
        {80, 24, 0, 0, 80, 25},        {80, 0xff, 0, 0, 80, 204},  // 256 rows: not 0
        {255, 254, 0, 0, 255, 64},     {0x100, 24, 0, 0, 255, 25}, // 256 columns: not 0
        {0xffff, 0xff, 0, 0, 255, 64}, {64, 0xff, 0, 0, 64, 255},  {128, 127, 0, 0, 128, 128},
        {132, 0xff, 0, 0, 132, 124},   {0, 24, 0, 0, 0, 25},       {80, 24, 300, 0, 255, 25},
    };
    for (const auto &c : cases) {
        SetUp();
        // The row byte is written raw: 0xff claims 256 rows, which would become 0 if stored in 8
        // bits.
        poke16(0x44a, c.bda_cols);
        *lin_ptr(0x484) = c.bda_rows_minus_1;
        rm_video.adapter = ADAPTER_VGA;
        rm_video.force_x = c.force_x;
        rm_video.force_y = c.force_y;
        rm_store_video_params();
        const screen_info &si = rm_boot_params.screen_info;
        EXPECT_EQ(si.orig_video_cols, c.cols) << c.bda_cols << "x" << c.bda_rows_minus_1 + 1;
        EXPECT_EQ(si.orig_video_lines, c.lines) << c.bda_cols << "x" << c.bda_rows_minus_1 + 1;
    }
}

// The largest screen the data area can claim is saved and restored inside
// the window: nothing at 0xc0000 or above is written.
TEST_F(video_screen, a_huge_claimed_screen_stays_in_the_text_window) {
    qemu_heap();
    // The clamped screen is 255 x 64 cells, 32640 bytes, and saving it needs 512 bytes more, so
    // the heap end is set high.
    rm_heap_init(0xfff0);
    poke16(0x44a, 255);
    *lin_ptr(0x484) = 254;
    rm_video.adapter = ADAPTER_VGA;
    rm_video.video_segment = 0xb800;
    rm_store_video_params();
    // A pattern just past the 32 KiB window, which runs from 0xb8000 to 0xbffff. The claimed 255 x
    // 255 cells would take 130050 bytes and reach well into it.
    for (uint32_t a = 0xc0000; a < 0xc8000; a += 2)
        poke16(a, 0xeeee);
    rm_save_screen();
    // Without a copy the restore would write nothing and the check below would prove nothing.
    ASSERT_NE(rm_video.saved.data, nullptr);
    rm_restore_screen();
    for (uint32_t a = 0xc0000; a < 0xc8000; a += 2)
        ASSERT_EQ(peek16(a), 0xeeee) << std::hex << a;
}

// The cursor counts as hidden when bit 5 of its start line is set or when the start lies after the
// end. Equal lines are a visible cursor one line high.
TEST_F(video_screen, hidden_cursor) {
    struct cursor_case {
        uint8_t start, end;
        bool hidden;
    };
    for (auto c : {cursor_case{0x06, 0x07, false},
                   {0x20, 0x07, true},
                   {0x08, 0x07, true},
                   {0x07, 0x07, false}}) {
        SetUp();
        bios.cursor_start = c.start;
        bios.cursor_end = c.end;
        rm_store_video_params();
        EXPECT_EQ(rm_boot_params.screen_info.flags & 1, c.hidden ? 1 : 0) << int(c.start);
    }
}

TEST_F(video_screen, save_needs_the_copy_plus_512_bytes) {
    rm_boot_params.screen_info.orig_video_cols = 80;
    rm_boot_params.screen_info.orig_video_lines = 25;
    rm_video.video_segment = 0xb800;
    fill_screen(0xb8000, 80, 25);
    // The copy of 80 x 25 cells takes 4000 bytes. The room that is one byte short comes first, so
    // the copy made in the second round is still there for the checks after the loop.
    for (uint32_t room : {4000u + 511u, 4000u + 512u}) {
        rm_heap_init(uint16_t(rm_setup_end() + room));
        rm_heap_reset();
        rm_save_screen();
        EXPECT_EQ(rm_video.saved.data != nullptr, room >= 4512) << room;
    }
    ASSERT_NE(rm_video.saved.data, nullptr);
    EXPECT_EQ(rm_video.saved.data[0], 0x1f00);
    // The last cell, index 1999, is 0x1fcf.
    EXPECT_EQ(rm_video.saved.data[1999], 0x1f00 | (1999 & 0xff));
}

TEST_F(video_screen, a_screen_larger_than_the_heap_is_not_saved) {
    // 255 x 255 cells need more than a 16-bit size: no copy.
    qemu_heap();
    // Written straight into screen_info, which bypasses the limits that rm_store_video_params
    // applies.
    rm_boot_params.screen_info.orig_video_cols = 255;
    rm_boot_params.screen_info.orig_video_lines = 255;
    rm_save_screen();
    EXPECT_EQ(rm_video.saved.data, nullptr);
    // A refused save must take nothing from the heap.
    EXPECT_EQ(rm_heap_ptr, rm_setup_end());
}

TEST_F(video_screen, restore_into_a_new_geometry) {
    struct restore_case {
        const char *what;
        uint8_t new_cols, new_lines;
    };
    const restore_case cases[] = {
        {"same size", 80, 25}, {"more rows", 80, 50}, {"fewer rows", 80, 20},
        {"wider", 132, 25},    {"narrower", 40, 25},
    };
    for (const auto &c : cases) {
        SetUp();
        qemu_heap();
        rm_video.video_segment = 0xb800;
        screen_info &si = rm_boot_params.screen_info;
        si.orig_video_cols = 80;
        si.orig_video_lines = 25;
        // The cursor starts in the last cell of the old screen, so each smaller screen has to pull
        // it in: 40 columns give column 39, and 20 rows give row 19.
        si.orig_x = 79;
        si.orig_y = 24;
        fill_screen(0xb8000, 80, 25);
        rm_save_screen();
        ASSERT_NE(rm_video.saved.data, nullptr);
        fill_screen(0xb8000, 132, 60); // the mode change scribbles
        // The pattern covers 7920 cells, more than the largest new screen (4000), so the cell just
        // past the end can show a stray write.
        for (uint32_t i = 0; i < 132u * 60; i++)
            poke16(0xb8000 + 2 * i, 0xeeee);
        // Stands in for the mode change: the copy was taken as 80x25, and the restore has to use
        // this new size for the target.
        si.orig_video_cols = c.new_cols;
        si.orig_video_lines = c.new_lines;
        rm_restore_screen();

        for (uint32_t y = 0; y < c.new_lines; y++) {
            for (uint32_t x = 0; x < c.new_cols; x++) {
                uint16_t cell = peek16(0xb8000 + 2 * (y * c.new_cols + x));
                // Cells keep their row and column, not their index. At 132 columns, row 1 still
                // starts with old cell 80 (0x1f50), and columns 80 to 131 are blanks, a space with
                // attribute 7. A smaller screen keeps the top left part.
                uint16_t expect =
                    (y < 25 && x < 80) ? uint16_t(0x1f00 | ((y * 80 + x) & 0xff)) : 0x0720;
                ASSERT_EQ(cell, expect) << c.what << " at " << x << "," << y;
            }
        }
        // Nothing past the new screen is written.
        EXPECT_EQ(peek16(0xb8000 + 2 * uint32_t(c.new_cols) * c.new_lines), 0xeeee) << c.what;
        ASSERT_EQ(bios.cursor_sets.size(), 1u) << c.what;
        EXPECT_EQ(bios.cursor_sets[0].first, std::min<uint8_t>(24, c.new_lines - 1)) << c.what;
        EXPECT_EQ(bios.cursor_sets[0].second, std::min<uint8_t>(79, c.new_cols - 1)) << c.what;
        EXPECT_EQ(si.orig_x, bios.cursor_sets[0].second) << c.what; // read back
    }
}

TEST_F(video_screen, no_restore_after_a_graphics_mode_or_without_a_copy) {
    rm_video.graphics = true;
    // A non-null pointer makes the graphics flag the only reason to skip the first restore; the
    // second call has text mode and a null copy. A restore that runs sets the cursor once, so an
    // empty cursor_sets shows that both calls returned early.
    rm_video.saved.data = static_cast<uint16_t *>(rm_seg_ptr(rm_setup_end()));
    rm_restore_screen();
    rm_video.graphics = false;
    rm_video.saved.data = nullptr;
    rm_restore_screen();
    EXPECT_TRUE(bios.cursor_sets.empty());
}

} // namespace
