// Tests of the graphics set-up: GOP choice, mode selection and listing, key waits and the UGA
// fallback.
#include "firmware_stub/graphics.h"

#include "fake_graphics.h"
#include "firmware_stub/video_option.h"
#include "stub_test_env.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Red in bits 11 to 15, green in 5 to 10, blue in 0 to 4, and no reserved bits, which makes 16
// bits per pixel.
constexpr efi_gop_pixel_bitmask RGB565 = {0xf800, 0x07e0, 0x001f, 0};

// Each test attaches fake display devices to the fake firmware, runs setup_graphics and checks the
// screen_info it fills in. Loops over cases share one gfx, so they clear its handles between
// cases.
class graphics_test : public stub_test {
  protected:
    fake_graphics gfx{fw};
    screen_info si{};
    void SetUp() override {
        stub_test::SetUp();
        // The option is a global that outlives a test; its empty value stands for no option given.
        video_option = {};
        std::memset(&si, 0xee, sizeof si); // the step zeroes it itself
    }
    // The console tag has a null interface: it is the protocol's presence on the handle that marks
    // the GOP as the console's, and there is nothing to call through it.
    efi_handle add_gop(fake_gop &gop, bool console = false) {
        std::vector<std::pair<efi_guid, void *>> p = {{EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop}};
        if (console)
            p.push_back({EFI_CONSOLE_OUT_DEVICE_GUID, nullptr});
        return gfx.add_handle(p);
    }
    void add_uga(fake_uga &uga, bool pci = false) {
        std::vector<std::pair<efi_guid, void *>> p = {{EFI_UGA_DRAW_PROTOCOL_GUID, &uga}};
        if (pci)
            p.push_back({EFI_PCI_IO_PROTOCOL_GUID, &uga});
        gfx.add_handle(p);
    }
    // ConOut text with the CR of each line end dropped.
    std::string console() const { return fw.console_lines(); }
    // Because the record is filled with 0xee beforehand, all zeros means that the step cleared it
    // and then recorded nothing.
    bool all_zero() const {
        const auto *b = reinterpret_cast<const uint8_t *>(&si);
        for (size_t i = 0; i < sizeof si; i++)
            if (b[i])
                return false;
        return true;
    }
    void expect_all_freed() {
        EXPECT_TRUE(fw.leftovers().empty());
        EXPECT_TRUE(fw.errors.empty());
    }
};

// The position is the lowest set bit and the size is the span up to the highest, holes included:
// 0x80000001 gives 0 and 32, and 0x00ff00ff gives 0 and 24. An empty mask gives 0 and 0.
TEST(graphics_masks, positions_sizes_and_bits_per_pixel) {
    struct {
        uint32_t mask;
        uint8_t pos, size;
    } masks[] = {{0, 0, 0},           {0xf800, 11, 5},     {0x07e0, 5, 6},     {0x1, 0, 1},
                 {0xff000000, 24, 8}, {0x80000001, 0, 32}, {0x00ff00ff, 0, 24}};
    for (const auto &m : masks) {
        // Starting from 0xaa shows that both results are written for an empty mask too.
        uint8_t pos = 0xaa, size = 0xaa;
        mask_to_position_size(m.mask, &pos, &size);
        EXPECT_EQ(pos, m.pos) << std::hex << m.mask;
        EXPECT_EQ(size, m.size) << std::hex << m.mask;
    }
    // Outside format 2 the masks are ignored and a pixel takes 32 bits, even when RGB565 masks are
    // passed with format 0.
    EXPECT_EQ(mode_bits_per_pixel(0, RGB565), 32);
    EXPECT_EQ(mode_bits_per_pixel(1, {}), 32);
    EXPECT_EQ(mode_bits_per_pixel(3, {}), 32);
    EXPECT_EQ(mode_bits_per_pixel(2, RGB565), 16);
    EXPECT_EQ(mode_bits_per_pixel(2, {0xff0000, 0xff00, 0xff, 0}), 24);
    // Unused bits below the lowest mask do not count: red alone in bits 16 to 23 gives 8, not 24.
    EXPECT_EQ(mode_bits_per_pixel(2, {0x00ff0000, 0, 0, 0}), 8);
    EXPECT_EQ(mode_bits_per_pixel(2, {}), 0);
}

// The line length is pixels per scan line times depth over 8, and the size is that times the
// height: 1920 x 32 / 8 = 7680 and 7680 x 1080 = 8294400. The second case has 1280 pixels per line
// for a width of 1024, so the padding must count. In the last, 801 x 12 / 8 = 1201.5 is cut to
// 1201 before it is multiplied by 10.
TEST_F(graphics_test, the_current_mode_is_described_for_each_pixel_layout) {
    struct layout_case {
        efi_gop_mode_info mode;
        uint64_t base;
        uint16_t depth, linelength;
        uint32_t size;
        uint8_t rgbx[8]; // red size/pos, green, blue, reserved
        uint32_t ext_base, capabilities;
    };
    const layout_case cases[] = {
        {gop_mode(1920, 1080, 0), 0x80000000, 32, 7680, 8294400, {8, 0, 8, 8, 8, 16, 8, 24}, 0, 1},
        {gop_mode(1024, 768, 1, 1280),
         0xc0000000,
         32,
         5120,
         5120 * 768,
         {8, 16, 8, 8, 8, 0, 8, 24},
         0,
         1},
        {gop_mode(800, 600, 2, 800, RGB565),
         0x4000000000,
         16,
         1600,
         1600 * 600,
         {5, 11, 6, 5, 5, 0, 0, 0},
         0x40,
         3},
        // A bit-mask mode whose line length truncates: 12 bits x 801 / 8.
        {gop_mode(801, 10, 2, 801, {0xf00, 0xf0, 0xf, 0}),
         0x1000,
         12,
         1201,
         12010,
         {4, 8, 4, 4, 4, 0, 0, 0},
         0,
         1},
        // Formats above 3 are not usable as the current mode; 3 and up never
        // reach here, but any format other than 0 and 2 lays out as BGR.
    };
    for (const auto &c : cases) {
        fake_gop gop({c.mode}, 0, c.base);
        add_gop(gop);
        setup_graphics(&si);
        SCOPED_TRACE(c.mode.horizontal_resolution);
        EXPECT_EQ(si.orig_video_isVGA, 0x70);
        EXPECT_EQ(si.lfb_width, c.mode.horizontal_resolution);
        EXPECT_EQ(si.lfb_height, c.mode.vertical_resolution);
        EXPECT_EQ(si.lfb_depth, c.depth);
        EXPECT_EQ(si.lfb_linelength, c.linelength);
        EXPECT_EQ(si.lfb_size, c.size);
        // The base is split in two 32-bit halves: 0x4000000000 gives a low half of 0 and a high
        // half of 0x40. Only in that case does capabilities have bit 1 set as well.
        EXPECT_EQ(si.lfb_base, static_cast<uint32_t>(c.base));
        EXPECT_EQ(si.ext_lfb_base, c.ext_base);
        EXPECT_EQ(si.capabilities, c.capabilities);
        EXPECT_EQ(si.pages, 1);
        const uint8_t got[8] = {si.red_size,  si.red_pos,  si.green_size, si.green_pos,
                                si.blue_size, si.blue_pos, si.rsvd_size,  si.rsvd_pos};
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(c.rgbx, c.rgbx + 8));
        // Nothing else is written.
        EXPECT_EQ(si.orig_x, 0);
        EXPECT_EQ(si.orig_video_cols, 0);
        EXPECT_EQ(si.vesa_attributes, 0);
        // With no option given the current mode is only described, so SetMode must not be called.
        EXPECT_TRUE(gop.set_calls.empty());
        EXPECT_EQ(console(), "");
        expect_all_freed();
        // The handle holds a pointer to gop, which goes out of scope at the end of this pass.
        gfx.handles.clear();
    }
}

// The console's instance wins if its current mode is usable, otherwise the first usable one does.
// Formats 3 and 4 are not usable: with {0, 3} and the console on instance 1 the choice falls back
// to 0, and {3, 4} leaves none.
TEST_F(graphics_test, the_console_gop_is_preferred_over_the_first_usable_one) {
    struct {
        std::vector<uint32_t> formats; // current format of each instance
        int console;                   // instance with ConOut, -1 none
        int chosen;                    // -1: none usable
    } cases[] = {
        {{0, 1}, 1, 1},    {{0, 1}, -1, 0}, {{3, 1}, -1, 1},
        {{3, 0, 1}, 0, 1}, {{0, 3}, 1, 0},  {{3, 4}, -1, -1},
    };
    for (const auto &c : cases) {
        // The handles keep the addresses of the fakes, so each is allocated on its own; held by
        // value, they would move when the vector grows.
        std::vector<std::unique_ptr<fake_gop>> gops;
        for (size_t i = 0; i < c.formats.size(); i++) {
            // The width encodes the instance, 640 for 0, 656 for 1 and 672 for 2, so lfb_width
            // alone tells which one was chosen.
            gops.push_back(std::make_unique<fake_gop>(
                std::vector<efi_gop_mode_info>{gop_mode(640 + 16 * uint32_t(i), 480, c.formats[i])},
                0));
            add_gop(*gops.back(), int(i) == c.console);
        }
        setup_graphics(&si);
        if (c.chosen < 0)
            EXPECT_TRUE(all_zero());
        else
            EXPECT_EQ(si.lfb_width, 640 + 16 * c.chosen);
        expect_all_freed();
        gfx.handles.clear();
        // Without the refill, a record left zero by one case could pass for one cleared by the
        // next.
        std::memset(&si, 0xee, sizeof si);
    }
}

// One run of mode selection. The option holds a kind and its arguments: {1, n} asks for mode n,
// {2, width, height, format, depth} for a resolution, where format -1 and depth 0 match anything,
// and {3} for the best mode.
struct choice_case {
    const char *what;
    video_option_record option;
    std::vector<efi_gop_mode_info> modes;
    uint32_t current;
    // Mode numbers whose QueryMode call fails.
    std::vector<uint32_t> query_fails;
    int set_to; // -1: SetMode not called
    const char *message;
};

// When a request cannot be met, a message is printed and the current mode stays, so the record is
// filled in either way.
TEST_F(graphics_test, the_mode_is_chosen_as_the_option_asks) {
    const auto m640 = gop_mode(640, 480, 1), m800 = gop_mode(800, 600, 1),
               m1024 = gop_mode(1024, 768, 1), m1024rgb = gop_mode(1024, 768, 0),
               m1024_16 = gop_mode(1024, 768, 2, 0, RGB565), blt = gop_mode(1920, 1200, 3),
               hd_rgb = gop_mode(1920, 1080, 0),
               hd_24 = gop_mode(1920, 1080, 2, 0, {0xff0000, 0xff00, 0xff, 0});
    // Modes are numbered by their place in the list, so with two modes the number 2 is already out
    // of range. A resolution search takes the first match: modes 2 and 5 both fit in the first
    // such case and 2 is set. The automatic choice starts from the current mode and moves only to
    // a larger area, or to an equal area with more bits. From 800x600 it goes to the 32-bit
    // 1920x1080 and stays there when a 24-bit one follows, but with those two swapped it ends on
    // the later one.
    const std::vector<choice_case> cases = {
        {"none", {}, {m640, m1024}, 0, {}, -1, ""},
        {"mode: current", {1, 1, 0, 0, 0}, {m640, m1024}, 1, {}, -1, ""},
        {"mode: another", {1, 1, 0, 0, 0}, {m640, m1024}, 0, {}, 1, ""},
        {"mode: MaxMode",
         {1, 2, 0, 0, 0},
         {m640, m1024},
         0,
         {},
         -1,
         "EFI stub: ERROR: Requested mode is invalid\n"},
        {"mode: query fails",
         {1, 1, 0, 0, 0},
         {m640, m1024},
         0,
         {1},
         -1,
         "EFI stub: ERROR: Couldn't get mode information\n"},
        {"mode: BltOnly",
         {1, 1, 0, 0, 0},
         {m640, blt},
         0,
         {},
         -1,
         "EFI stub: ERROR: Invalid PixelFormat\n"},
        {"resolution: first match",
         {2, 1024, 768, -1, 0},
         {m640, m800, m1024, blt, m800, m1024},
         0,
         {},
         2,
         ""},
        {"resolution: current matches", {2, 1024, 768, -1, 0}, {m1024, m1024rgb}, 0, {}, -1, ""},
        {"resolution: format", {2, 1024, 768, 0, 0}, {m640, m1024, m1024rgb}, 0, {}, 2, ""},
        {"resolution: depth", {2, 1024, 768, -1, 16}, {m640, m1024, m1024_16}, 0, {}, 2, ""},
        {"resolution: query fails", {2, 1024, 768, -1, 0}, {m640, m1024, m1024rgb}, 0, {1}, 2, ""},
        {"resolution: BltOnly never",
         {2, 1920, 1200, -1, 0},
         {m640, blt},
         0,
         {},
         -1,
         "EFI stub: ERROR: Couldn't find requested mode\n"},
        {"resolution: current depth differs",
         {2, 1024, 768, -1, 16},
         {m1024, m640},
         0,
         {},
         -1,
         "EFI stub: ERROR: Couldn't find requested mode\n"},
        {"auto: equal area needs more bits", {3, 0, 0, 0, 0}, {m800, hd_rgb, hd_24}, 0, {}, 1, ""},
        {"auto: more bits win", {3, 0, 0, 0, 0}, {m800, hd_24, hd_rgb}, 0, {}, 2, ""},
        {"auto: BltOnly and failing queries skipped",
         {3, 0, 0, 0, 0},
         {m800, blt, hd_rgb},
         0,
         {2},
         -1,
         ""},
        {"auto: current is best", {3, 0, 0, 0, 0}, {m640, hd_rgb, m800}, 1, {}, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        video_option = c.option;
        fake_gop gop(c.modes, c.current);
        gop.query_fails = c.query_fails;
        add_gop(gop);
        // Console text gathers across cases, so it is dropped here to let the message be compared
        // whole.
        fw.output_calls.clear();
        setup_graphics(&si);
        if (c.set_to < 0) {
            EXPECT_TRUE(gop.set_calls.empty());
        } else {
            ASSERT_EQ(gop.set_calls, std::vector<uint32_t>{uint32_t(c.set_to)});
        }
        // The record must describe the mode in force after the choice: the newly set one if
        // SetMode was called, otherwise the one that was current at the start.
        const auto &now = c.modes[c.set_to < 0 ? c.current : uint32_t(c.set_to)];
        EXPECT_EQ(si.lfb_width, now.horizontal_resolution);
        EXPECT_EQ(si.lfb_height, now.vertical_resolution);
        EXPECT_EQ(console(), c.message);
        expect_all_freed();
        gfx.handles.clear();
    }
}

// A refused SetMode is reported, yet the step still records a screen. Both the width 640 and red
// at bit 16 belong to mode 0; mode 1 is 1024 wide with red at bit 0.
TEST_F(graphics_test, a_failed_set_mode_describes_the_current_mode) {
    video_option = {1, 1, 0, 0, 0};
    fake_gop gop({gop_mode(640, 480, 1), gop_mode(1024, 768, 0)}, 0);
    gop.set_status = EFI_UNSUPPORTED;
    add_gop(gop);
    setup_graphics(&si);
    EXPECT_EQ(gop.set_calls, std::vector<uint32_t>{1});
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to set requested mode\n");
    EXPECT_EQ(si.lfb_width, 640);
    EXPECT_EQ(si.red_pos, 16);
}

// The list goes by mode number. Formats above 2 are listed but marked unusable, and a bit-mask
// mode shows its depth, 16 here, in place of a layout name.
TEST_F(graphics_test, the_mode_list_prints_every_queryable_mode_and_waits) {
    video_option.kind = VIDEO_OPTION_LIST;
    fake_gop gop({gop_mode(640, 480, 1), gop_mode(800, 600, 2, 0, RGB565), gop_mode(1, 1, 0),
                  gop_mode(1024, 768, 0), gop_mode(1280, 1024, 3), gop_mode(320, 200, 7)},
                 3);
    // Mode 2 gets no line because its query fails, but the range in the heading still counts it.
    gop.query_fails = {2};
    add_gop(gop);
    log_level = 1; // the list has no level: it prints anyway
    setup_graphics(&si);
    EXPECT_EQ(console(), "Available graphics modes are 0-5\n"
                         "  * = current mode\n  - = unusable mode\n"
                         "Mode   0   : Resolution 640x480-bgr\n"
                         "Mode   1   : Resolution 800x600-16\n"
                         "Mode   3 * : Resolution 1024x768-rgb\n"
                         "Mode   4  -: Resolution 1280x1024-blt\n"
                         "Mode   5  -: Resolution 320x200-xxx\n"
                         "\nPress any key to continue (or wait 10 seconds)\n");
    // 2147483648 is 0x80000000, the timer event type, and 2 is a relative timer. Its unit is 100
    // ns, so 100000000 makes ten seconds. No "read" in the log means the wait ended on the timer.
    EXPECT_EQ(gfx.event_log,
              (std::vector<std::string>{"create 2147483648 0", "set timer 2 100000000", "wait",
                                        "close timer"}));
    // The order of the two events matters: the index that the wait returns is 0 for the key and 1
    // for the timer.
    ASSERT_EQ(gfx.waited_on.size(), 2u);
    EXPECT_EQ(gfx.waited_on[0], &gfx.key_event);
    EXPECT_TRUE(gfx.stalls.empty());
    EXPECT_TRUE(gop.set_calls.empty());
    EXPECT_EQ(si.lfb_width, 1024);
    expect_all_freed();
}

// A timeout has already given the user ten seconds to read the list, but a failed read ends the
// wait at once. The stall makes up for that time, and the set-up then goes on with the current
// mode.
TEST_F(graphics_test, a_failed_key_read_in_the_list_stalls_ten_seconds) {
    video_option.kind = VIDEO_OPTION_LIST;
    fake_gop gop({gop_mode(640, 480, 1)}, 0);
    add_gop(gop);
    // Index 0 reports the key event as signalled, which leads on to the read that fails.
    gfx.wait_index = 0;
    gfx.read_key_status = EFI_NOT_READY;
    setup_graphics(&si);
    EXPECT_NE(console().find("EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n"),
              std::string::npos);
    // Stall counts in microseconds, so this is ten seconds.
    EXPECT_EQ(gfx.stalls, std::vector<uint64_t>{10000000});
    EXPECT_EQ(si.lfb_width, 640);
}

// A key gives the status of the read, the timer gives EFI_TIMEOUT, and a failing call gives its
// own status. Once the event has been created it is closed on each of these paths; when creation
// fails there is nothing to close. Without a console input the call is refused before any event is
// made, hence the empty log.
TEST_F(graphics_test, the_key_wait_reports_key_timeout_or_failure) {
    struct {
        const char *what;
        bool con_in;
        efi_status create, set, wait;
        efi_uintn index;
        efi_status read;
        efi_status want;
        std::vector<std::string> log;
    } cases[] = {
        {"key",
         true,
         0,
         0,
         0,
         0,
         0,
         EFI_SUCCESS,
         {"create 2147483648 0", "set timer 2 50", "wait", "read", "close timer"}},
        {"key read fails",
         true,
         0,
         0,
         0,
         0,
         EFI_NOT_READY,
         EFI_NOT_READY,
         {"create 2147483648 0", "set timer 2 50", "wait", "read", "close timer"}},
        {"timer",
         true,
         0,
         0,
         0,
         1,
         0,
         EFI_TIMEOUT,
         {"create 2147483648 0", "set timer 2 50", "wait", "close timer"}},
        {"wait fails",
         true,
         0,
         0,
         EFI_INVALID_PARAMETER,
         0,
         0,
         EFI_INVALID_PARAMETER,
         {"create 2147483648 0", "set timer 2 50", "wait", "close timer"}},
        {"set timer fails",
         true,
         0,
         EFI_INVALID_PARAMETER,
         0,
         0,
         0,
         EFI_INVALID_PARAMETER,
         {"create 2147483648 0", "set timer 2 50", "close timer"}},
        {"create fails",
         true,
         EFI_OUT_OF_RESOURCES,
         0,
         0,
         0,
         0,
         EFI_OUT_OF_RESOURCES,
         {"create 2147483648 0"}},
        {"no console in", false, 0, 0, 0, 0, 0, EFI_UNSUPPORTED, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_graphics g2(fw, c.con_in);
        g2.create_status = c.create;
        g2.set_timer_status = c.set;
        g2.wait_status = c.wait;
        g2.wait_index = c.index;
        g2.read_key_status = c.read;
        efi_input_key key{};
        // The timeout is in microseconds and the timer counts in 100 ns units, so 5 shows up as 50
        // in the log.
        EXPECT_EQ(wait_for_key_or_timeout(5, &key), c.want);
        EXPECT_EQ(g2.event_log, c.log);
        // The key is checked only after a successful read; the other outcomes promise nothing
        // about it.
        if (c.want == EFI_SUCCESS) {
            EXPECT_EQ(key.unicode_char, u' ');
        }
    }
}

// The first UGA device that also has PCI I/O wins and ends the search, so the 1280 one is passed
// over although it has PCI I/O too. If none has it, the first device whose GetMode succeeds is
// used. Failing devices are skipped, and if all fail the record stays zero.
TEST_F(graphics_test, uga_gives_the_resolution_when_no_gop_is_usable) {
    struct {
        const char *what;
        std::vector<uint32_t> widths;
        std::vector<bool> pci;
        std::vector<efi_status> get_mode;
        uint32_t want; // 0: nothing recorded
    } cases[] = {
        {"second has PCI I/O", {800, 1024}, {false, true}, {0, 0}, 1024},
        {"none has PCI I/O", {800, 1024}, {false, false}, {0, 0}, 800},
        {"first GetMode fails", {800, 1024}, {false, false}, {EFI_UNSUPPORTED, 0}, 1024},
        {"first with PCI I/O stops", {800, 1024, 1280}, {false, true, true}, {0, 0, 0}, 1024},
        {"all fail", {800}, {true}, {EFI_UNSUPPORTED}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<fake_uga>> ugas;
        // A GOP is present but its only mode is BltOnly, so the search for a usable one fails and
        // the UGA path is taken.
        fake_gop blt_only({gop_mode(640, 480, 3)}, 0);
        add_gop(blt_only);
        for (size_t i = 0; i < c.widths.size(); i++) {
            ugas.push_back(std::make_unique<fake_uga>(c.widths[i], 600 + uint32_t(i)));
            ugas.back()->status = c.get_mode[i];
            add_uga(*ugas.back(), c.pci[i]);
        }
        std::memset(&si, 0xee, sizeof si);
        setup_graphics(&si);
        if (!c.want) {
            EXPECT_TRUE(all_zero());
        } else {
            // The whole record is compared, so the fields not set here must be zero. UGA reports a
            // resolution but no frame buffer, which leaves the base, size and line length at 0.
            screen_info want{};
            want.orig_video_isVGA = 0x70;
            want.lfb_width = static_cast<uint16_t>(c.want);
            // Each height is 600 plus the device's index, so a width taken from one device and a
            // height from another would not match.
            for (size_t i = 0; i < c.widths.size(); i++)
                if (c.widths[i] == c.want)
                    want.lfb_height = static_cast<uint16_t>(600 + i);
            want.lfb_depth = 32;
            want.red_size = want.green_size = want.blue_size = want.rsvd_size = 8;
            want.red_pos = 16;
            want.green_pos = 8;
            want.rsvd_pos = 24;
            EXPECT_EQ(std::memcmp(&si, &want, sizeof si), 0);
        }
        expect_all_freed();
        gfx.handles.clear();
    }
}

TEST_F(graphics_test, probe_and_list_failures) {
    fake_gop gop({gop_mode(1024, 768, 1)}, 0);
    fake_uga uga(800, 600);
    add_gop(gop);
    add_uga(uga);
    // A probe that finds nothing to list: the step ends with nothing recorded.
    gfx.force_probe = true;
    // A size probe normally fails with a buffer-too-small status that carries the size needed.
    // Success means there is nothing to fetch.
    gfx.probe_status = EFI_SUCCESS;
    setup_graphics(&si);
    EXPECT_TRUE(all_zero());
    // A single LocateHandle call shows that UGA was not even probed: the fallback is for errors,
    // and this outcome does not count as one, although a UGA device is attached.
    EXPECT_EQ(gfx.locate_calls.size(), 1u);

    // The GOP's handle list cannot be allocated: UGA is used, and its own
    // allocation failure then leaves the record zero.
    gfx.force_probe = false;
    // A budget of 0 makes pool allocations fail, while -1 lifts the limit.
    fw.pool_budget = 0;
    // The last argument is the size of the handle list in bytes, 8 for one handle on 64-bit
    // firmware. Calling this step directly shows the status that setup_graphics does not pass on.
    EXPECT_EQ(setup_graphics_output(&si, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 8),
              EFI_OUT_OF_RESOURCES);
    setup_graphics(&si);
    EXPECT_TRUE(all_zero());
    int pools = 0;
    // The first allocation, for the GOP list, finds a budget of 0 and fails. Later ones find -1
    // and succeed, so UGA gets its list and the width becomes 800.
    fw.on_allocate_pool = [&](fake_firmware &f) { f.pool_budget = pools++ == 0 ? 0 : -1; };
    setup_graphics(&si);
    EXPECT_EQ(si.lfb_width, 800);
    expect_all_freed();

    // LocateHandle into the list fails: the list is freed, UGA is tried.
    fw.on_allocate_pool = nullptr;
    fw.pool_budget = -1;
    // This status applies to the call that fetches the list, after the probe and the allocation
    // have succeeded. It hits the GOP and UGA lists alike, so the record ends up zero.
    gfx.list_status = (EFI_ERROR_BIT | 7);
    EXPECT_EQ(setup_graphics_output(&si, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 8),
              (EFI_ERROR_BIT | 7));
    setup_graphics(&si);
    EXPECT_TRUE(all_zero());
    // On this path a list had been allocated before the error, so the check covers the release
    // after a failed fetch.
    expect_all_freed();
}

} // namespace
