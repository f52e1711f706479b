// The framebuffer described in screen_info: the Graphics Output Protocol
// in the mode the video option asks for, else the UGA draw protocol's
// resolution; and the mode list's key-or-timeout wait.
#include "firmware_stub/graphics.h"

#include "boot/boot_params.h"
#include "firmware_stub/console_out.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/video_option.h"

namespace {

// The firmware's GOP as the stub sees it: the protocol and its mode record
// (either form), read through the accessors below.
struct gop_view {
    void *gop;
    const void *mode;
};

// Only the address of the mode record is kept, so current_mode, current_info and frame_buffer_base
// read the record afresh on each call and see what a later set_mode changed there.
gop_view view_of(void *gop) {
    return {gop, reinterpret_cast<const void *>(
                     efi_field<efi_gop_t>(gop, [](const auto &t) { return t.mode; }))};
}

uint32_t max_mode(const gop_view &g) {
    return static_cast<uint32_t>(
        efi_field<efi_gop_mode_t>(g.mode, [](const auto &t) { return t.max_mode; }));
}

uint32_t current_mode(const gop_view &g) {
    return static_cast<uint32_t>(
        efi_field<efi_gop_mode_t>(g.mode, [](const auto &t) { return t.mode; }));
}

// The mode information has one layout in both forms.
const efi_gop_mode_info *current_info(const gop_view &g) {
    return reinterpret_cast<const efi_gop_mode_info *>(
        efi_field<efi_gop_mode_t>(g.mode, [](const auto &t) { return t.info; }));
}

uint64_t frame_buffer_base(const gop_view &g) {
    return efi_field<efi_gop_mode_t>(g.mode, [](const auto &t) { return t.frame_buffer_base; });
}

// On success the firmware hands back a pool buffer in *info that the caller must free, as
// query_facts does. The size it reports is dropped.
efi_status query_mode(const gop_view &g, uint32_t mode, efi_gop_mode_info **info) {
    efi_uintn size = 0;
    return efi_call<efi_gop_t>(
        g.gop, [](const auto &t) { return t.query_mode; }, g.gop, mode, &size, info);
}

efi_status set_mode(const gop_view &g, uint32_t mode) {
    return efi_call<efi_gop_t>(
        g.gop, [](const auto &t) { return t.set_mode; }, g.gop, mode);
}

// Relies on the order of the UEFI formats: the two 8-bit colour layouts and the bit mask come
// first. Blt-only and unknown values lie above them and offer no linear framebuffer to describe.
bool usable(uint32_t pixel_format) {
    return pixel_format <= PIXEL_BIT_MASK;
}

uint8_t info_bits_per_pixel(const efi_gop_mode_info &info) {
    return mode_bits_per_pixel(info.pixel_format, info.pixel_information);
}

// What a caller needs from one queried mode; the firmware's copy is freed at
// once.
struct mode_facts {
    uint32_t width, height, pixel_format;
    uint8_t bits_per_pixel;
};

// *out is written only on success, so callers must test the status before they read it.
efi_status query_facts(const gop_view &g, uint32_t mode, mode_facts *out) {
    efi_gop_mode_info *info = nullptr;
    const efi_status status = query_mode(g, mode, &info);
    if (status != EFI_SUCCESS)
        return status;
    *out = {info->horizontal_resolution, info->vertical_resolution, info->pixel_format,
            info_bits_per_pixel(*info)};
    // *out holds plain values and no pointers into the buffer, so it can go now; without this,
    // each queried mode would leak one pool buffer.
    efi_bs_free_pool(info);
    return EFI_SUCCESS;
}

// Unlike the buffer in query_facts, this information belongs to the firmware's mode record and
// must not be freed.
mode_facts facts_of(const efi_gop_mode_info &info) {
    return {info.horizontal_resolution, info.vertical_resolution, info.pixel_format,
            info_bits_per_pixel(info)};
}

// Takes the option's number as a mode number. Each rejection logs an error and returns the current
// mode, which makes setup_graphics_output skip set_mode.
uint32_t choose_mode_number(const gop_view &g, uint32_t current) {
    const uint32_t n = video_option.mode_or_width;
    if (n == current)
        return current;
    // max_mode is a count: with 4 modes, 0 to 3 are valid and 4 is refused here.
    if (n >= max_mode(g)) {
        stub_printk(STUB_LOG_ERR "ERROR: Requested mode is invalid\n");
        return current;
    }
    mode_facts m;
    if (query_facts(g, n, &m) != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!usable(m.pixel_format)) {
        stub_printk(STUB_LOG_ERR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return n;
}

// Width and height must be equal, while a negative format and a depth of 0 match anything. A
// request for 1024x768 with format -1 and depth 32 thus takes an RGB, a BGR or a 32-bit mask mode
// of that size.
bool matches_request(const mode_facts &m) {
    const video_option_record &r = video_option;
    return m.width == r.mode_or_width && m.height == r.height &&
           (r.format < 0 || m.pixel_format == static_cast<uint32_t>(r.format)) &&
           (r.depth == 0 || m.bits_per_pixel == r.depth);
}

// Calls `visit` for every other mode that can be queried and is usable;
// stops when it returns true.
template <typename Visit>
void for_each_other_mode(const gop_view &g, uint32_t current, Visit visit) {
    const uint32_t count = max_mode(g);
    for (uint32_t n = 0; n < count; n++) {
        // The callers have already judged the current mode through its own mode record.
        if (n == current)
            continue;
        mode_facts m;
        // The order matters: after a failed query m is unset, and the short circuit keeps usable()
        // from reading it.
        if (query_facts(g, n, &m) != EFI_SUCCESS || !usable(m.pixel_format))
            continue;
        if (visit(n, m))
            return;
    }
}

// The current mode wins if it fits, which avoids a needless switch; otherwise the lowest-numbered
// match is taken. Its format needs no test here, since choose_gop accepted this instance only with
// a usable one.
uint32_t choose_resolution(const gop_view &g, uint32_t current) {
    if (matches_request(facts_of(*current_info(g))))
        return current;
    uint32_t chosen = current;
    bool found = false;
    for_each_other_mode(g, current, [&](uint32_t n, const mode_facts &m) {
        if (!matches_request(m))
            return false;
        chosen = n;
        found = true;
        return true;
    });
    if (!found)
        stub_printk(STUB_LOG_ERR "ERROR: Couldn't find requested mode\n");
    return chosen;
}

// Looks for the largest pixel area and breaks ties by bits per pixel. Starting from 1024x768
// (786432 pixels), a 1280x720 mode (921600) takes over; a later mode of the same area and depth
// does not, because both comparisons are strict.
uint32_t choose_auto(const gop_view &g, uint32_t current) {
    const mode_facts cur = facts_of(*current_info(g));
    uint32_t best = current;
    uint32_t best_area = cur.width * cur.height;
    uint8_t best_bpp = cur.bits_per_pixel;
    for_each_other_mode(g, current, [&](uint32_t n, const mode_facts &m) {
        const uint32_t area = m.width * m.height;
        if (area > best_area || (area == best_area && m.bits_per_pixel > best_bpp)) {
            best = n;
            best_area = area;
            best_bpp = m.bits_per_pixel;
        }
        // Never stops the walk, since a later mode may still be larger.
        return false;
    });
    return best;
}

void wait_after_list() {
    console_puts("\nPress any key to continue (or wait 10 seconds)\n");
    efi_input_key key;
    const efi_status status = wait_for_key_or_timeout(10000000, &key);
    // A key and a timeout both end the pause normally. Any other status, such as EFI_UNSUPPORTED
    // without console input, means there may have been no pause at all, so a stall of 10,000,000
    // microseconds gives time to read the list.
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_printk(STUB_LOG_ERR "ERROR: Unable to read key, continuing in 10 seconds\n");
        efi_bs_stall(10000000);
    }
}

void list_modes(const gop_view &g, uint32_t current) {
    const uint32_t count = max_mode(g);
    stub_printk("Available graphics modes are 0-%u\n", count - 1);
    console_puts("  * = current mode\n  - = unusable mode\n");
    for (uint32_t n = 0; n < count; n++) {
        mode_facts m;
        if (query_facts(g, n, &m) != EFI_SUCCESS)
            continue;
        // Stays in place for a pixel format outside the cases below.
        const char *name = "xxx";
        uint8_t bits = 0;
        switch (m.pixel_format) {
        case PIXEL_RGB_RESERVED_8BIT_PER_COLOR:
            name = "rgb";
            break;
        case PIXEL_BGR_RESERVED_8BIT_PER_COLOR:
            name = "bgr";
            break;
        case PIXEL_BIT_MASK:
            name = "";
            bits = m.bits_per_pixel;
            break;
        case PIXEL_BLT_ONLY:
            name = "blt";
            break;
        default:
            break;
        }
        // By printf rules a zero printed with precision 0 gives no digits, so bits shows up only
        // for mask modes: a 32-bit one ends in "-32", an RGB one in "-rgb".
        stub_printk("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
                    usable(m.pixel_format) ? ' ' : '-', m.width, m.height, name, bits);
    }
    wait_after_list();
}

uint32_t choose_mode(const gop_view &g) {
    const uint32_t current = current_mode(g);
    switch (video_option.kind) {
    case VIDEO_OPTION_MODE:
        return choose_mode_number(g, current);
    case VIDEO_OPTION_RESOLUTION:
        return choose_resolution(g, current);
    case VIDEO_OPTION_AUTO:
        return choose_auto(g, current);
    case VIDEO_OPTION_LIST:
        list_modes(g, current);
        return current;
    default:
        return current;
    }
}

// Must run after any set_mode, because it describes whatever mode the record holds at that moment.
// It ORs into capabilities, so it counts on the zeroing in setup_graphics.
void describe_gop(screen_info *si, const gop_view &g) {
    const efi_gop_mode_info &info = *current_info(g);
    const uint64_t base = frame_buffer_base(g);
    si->orig_video_isVGA = VIDEO_TYPE_EFI;
    si->lfb_width = static_cast<uint16_t>(info.horizontal_resolution);
    si->lfb_height = static_cast<uint16_t>(info.vertical_resolution);
    // The base is split into two halves: 0x4000000000 gives lfb_base 0 and ext_lfb_base 0x40, and
    // the nonzero upper half sets the 64-bit capability.
    si->lfb_base = static_cast<uint32_t>(base);
    si->ext_lfb_base = static_cast<uint32_t>(base >> 32);
    if (si->ext_lfb_base)
        si->capabilities |= VIDEO_CAPABILITY_64BIT_BASE;
    si->pages = 1;
    if (info.pixel_format == PIXEL_BIT_MASK) {
        const efi_gop_pixel_bitmask &m = info.pixel_information;
        mask_to_position_size(m.red_mask, &si->red_pos, &si->red_size);
        mask_to_position_size(m.green_mask, &si->green_pos, &si->green_size);
        mask_to_position_size(m.blue_mask, &si->blue_pos, &si->blue_size);
        mask_to_position_size(m.reserved_mask, &si->rsvd_pos, &si->rsvd_size);
        // For 5:6:5 masks (0xf800, 0x07e0, 0x001f, no reserved bits) the sizes 5, 6, 5 and 0 add
        // up to 16, and 1024 pixels per scan line then take 1024 * 16 / 8 = 2048 bytes.
        si->lfb_depth =
            static_cast<uint16_t>(si->red_size + si->green_size + si->blue_size + si->rsvd_size);
        si->lfb_linelength =
            static_cast<uint16_t>(uint32_t(si->lfb_depth) * info.pixels_per_scan_line / 8);
    } else {
        // RGB has red in the lowest byte; the other format that gets here is BGR, with blue
        // lowest. Green and the reserved byte sit at 8 and 24 in both.
        const bool rgb = info.pixel_format == PIXEL_RGB_RESERVED_8BIT_PER_COLOR;
        si->red_size = si->green_size = si->blue_size = si->rsvd_size = 8;
        si->red_pos = rgb ? 0 : 16;
        si->green_pos = 8;
        si->blue_pos = rgb ? 16 : 0;
        si->rsvd_pos = 24;
        si->lfb_depth = 32;
        // The scan line can be longer than the visible width: 1366 visible pixels stored as 1376
        // need 5504 bytes a line, not 5464.
        si->lfb_linelength = static_cast<uint16_t>(info.pixels_per_scan_line * 4);
    }
    si->lfb_size = uint32_t(si->lfb_linelength) * si->lfb_height;
    si->capabilities |= VIDEO_CAPABILITY_SKIP_QUIRKS;
}

// Picks the GOP instance: the console's if it has a usable mode, else the
// first usable one.
void *choose_gop(const void *handles, efi_uintn count, const efi_guid *protocol) {
    void *first = nullptr;
    for (efi_uintn i = 0; i < count; i++) {
        const efi_handle h = efi_handle_at(handles, i);
        void *gop = nullptr;
        if (efi_bs_handle_protocol(h, protocol, &gop) != EFI_SUCCESS)
            continue;
        // Only the instance's current mode is tested; its other modes are not queried here.
        if (!usable(current_info(view_of(gop))->pixel_format))
            continue;
        void *console = nullptr;
        // The protocol serves as a mark on the handle: only its presence counts, and the pointer
        // is not used.
        if (efi_bs_handle_protocol(h, &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == EFI_SUCCESS)
            return gop;
        if (!first)
            first = gop;
    }
    return first;
}

// `size` is a copy, so the firmware's update of it does not reach the caller. On success the
// caller owns *list and must free it; on failure nothing is left to free.
efi_status locate_handles(const efi_guid *protocol, efi_uintn size, void **list) {
    efi_status status = efi_bs_allocate_pool(EFI_LOADER_DATA, size, list);
    if (status != EFI_SUCCESS)
        return status;
    status = efi_bs_locate_handle(EFI_BY_PROTOCOL, protocol, &size, *list);
    if (status != EFI_SUCCESS)
        efi_bs_free_pool(*list);
    return status;
}

void setup_uga(screen_info *si) {
    // With no buffer and size 0, EFI_BUFFER_TOO_SMALL is the answer that says handles exist, and
    // it leaves the needed byte count in size.
    efi_uintn size = 0;
    if (efi_bs_locate_handle(EFI_BY_PROTOCOL, &EFI_UGA_DRAW_PROTOCOL_GUID, &size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
        return;
    void *list;
    if (locate_handles(&EFI_UGA_DRAW_PROTOCOL_GUID, size, &list) != EFI_SUCCESS)
        return;
    uint32_t width = 0, height = 0;
    bool have_first = false;
    const efi_uintn count = size / efi_handle_size();
    for (efi_uintn i = 0; i < count; i++) {
        const efi_handle h = efi_handle_at(list, i);
        void *uga = nullptr;
        if (efi_bs_handle_protocol(h, &EFI_UGA_DRAW_PROTOCOL_GUID, &uga) != EFI_SUCCESS)
            continue;
        // The status can be ignored, as a handle without PCI I/O is an accepted case; pci is then
        // expected to stay null.
        void *pci = nullptr;
        efi_bs_handle_protocol(h, &EFI_PCI_IO_PROTOCOL_GUID, &pci);
        uint32_t w, hgt, depth, refresh;
        if (efi_call<efi_uga_draw_t>(
                uga, [](const auto &t) { return t.get_mode; }, uga, &w, &hgt, &depth, &refresh) !=
            EFI_SUCCESS)
            continue;
        // A PCI-backed device overrides an earlier choice and ends the search; without one, the
        // first device that reported a mode is kept.
        if (pci || !have_first) {
            width = w;
            height = hgt;
            have_first = true;
        }
        if (pci)
            break;
    }
    // UGA yields a resolution but no framebuffer address, so lfb_base, the line length and
    // lfb_size keep their zeros. The layout is set to 32-bit with blue lowest, whatever depth
    // get_mode returned.
    if (width || height) {
        si->orig_video_isVGA = VIDEO_TYPE_EFI;
        si->lfb_width = static_cast<uint16_t>(width);
        si->lfb_height = static_cast<uint16_t>(height);
        si->lfb_depth = 32;
        si->red_size = si->green_size = si->blue_size = si->rsvd_size = 8;
        si->red_pos = 16;
        si->green_pos = 8;
        si->blue_pos = 0;
        si->rsvd_pos = 24;
    }
    efi_bs_free_pool(list);
}

} // namespace

extern "C" {

// Measures from the lowest to the highest set bit: 0x00ff0000 has them at 16 and 23, giving
// position 16 and size 8. Gaps count too, so 0xf0f gives size 12. Zero is handled first because
// the bit-scan builtins are undefined for it.
void mask_to_position_size(uint32_t mask, uint8_t *position, uint8_t *size) {
    if (!mask) {
        *position = 0;
        *size = 0;
        return;
    }
    const int low = __builtin_ctz(mask);
    const int high = 31 - __builtin_clz(mask);
    *position = static_cast<uint8_t>(low);
    *size = static_cast<uint8_t>(high + 1 - low);
}

// Takes the span of all four masks together: three 8-bit colours in the low 24 bits give 24, and a
// reserved mask of 0xff000000 raises that to 32. Formats other than the bit mask count as 32.
uint8_t mode_bits_per_pixel(uint32_t pixel_format, const efi_gop_pixel_bitmask &masks) {
    if (pixel_format != PIXEL_BIT_MASK)
        return 32;
    uint8_t position, size;
    mask_to_position_size(masks.red_mask | masks.green_mask | masks.blue_mask | masks.reserved_mask,
                          &position, &size);
    return size;
}

// Every failing return comes before describe_gop, so on error screen_info is untouched and
// setup_graphics can go on to UGA with a zeroed record.
efi_status setup_graphics_output(screen_info *si, const efi_guid *protocol, efi_uintn size) {
    void *list;
    const efi_status status = locate_handles(protocol, size, &list);
    if (status != EFI_SUCCESS)
        return status;
    void *gop = choose_gop(list, size / efi_handle_size(), protocol);
    if (!gop) {
        efi_bs_free_pool(list);
        return EFI_NOT_FOUND;
    }
    const gop_view g = view_of(gop);
    const uint32_t chosen = choose_mode(g);
    // A refused switch is only logged; describe_gop then reports the mode the firmware's record
    // shows.
    if (chosen != current_mode(g) && set_mode(g, chosen) != EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Failed to set requested mode\n");
    describe_gop(si, g);
    efi_bs_free_pool(list);
    return EFI_SUCCESS;
}

void setup_graphics(screen_info *si) {
    __builtin_memset(si, 0, sizeof *si);
    efi_uintn size = 0;
    const efi_status probe =
        efi_bs_locate_handle(EFI_BY_PROTOCOL, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &size, nullptr);
    if (probe == EFI_SUCCESS)
        return;
    if (probe == EFI_BUFFER_TOO_SMALL &&
        setup_graphics_output(si, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) == EFI_SUCCESS)
        return;
    setup_uga(si);
}

efi_status wait_for_key_or_timeout(uint64_t microseconds, efi_input_key *key) {
    if (!efi_con_in())
        return EFI_UNSUPPORTED;
    void *timer = nullptr;
    efi_status status = efi_bs_create_event(EFI_EVT_TIMER, 0, &timer);
    if (status != EFI_SUCCESS)
        return status;
    // UEFI timers count in units of 100 ns, ten to the microsecond: 10,000,000 microseconds become
    // 100,000,000 units, or 10 seconds.
    status = efi_bs_set_timer(timer, EFI_TIMER_RELATIVE, microseconds * 10);
    if (status != EFI_SUCCESS) {
        efi_bs_close_event(timer);
        return status;
    }
    // The order fixes the meaning of index below: 0 is the key, 1 the timer. *key is filled only
    // when the key event won.
    void *const events[2] = {efi_con_in_wait_for_key(), timer};
    efi_uintn index = 0;
    status = efi_bs_wait_for_event(2, events, &index);
    if (status == EFI_SUCCESS)
        status = index == 1 ? EFI_TIMEOUT : efi_con_in_read_key(key);
    efi_bs_close_event(timer);
    return status;
}
}
