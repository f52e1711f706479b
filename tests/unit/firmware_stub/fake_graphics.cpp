// The fake firmware's graphics side: protocol handles, GOP and UGA instances and ConIn's keys.
#include "fake_graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The service functions below are plain function pointers with no context argument, so they reach
// the test's object through this pointer; the constructor sets it, and the hooks may run only
// while that object lives.
fake_graphics *active;
int timer_event; // the timer's event handle is this object's address

fake_graphics &g() {
    return *active;
}

// The cast goes straight from void *, so the interface pointer that a caller passes as self must
// be the address of the fake_gop itself.
fake_gop &gop_of(void *self) {
    return *static_cast<fake_gop *>(self);
}

EFIAPI efi_status gop_query_mode(void *self, uint32_t n, efi_uintn *size,
                                 efi_gop_mode_info **info) {
    fake_gop &gop = gop_of(self);
    // Recorded before the range check, so a test also sees the queries that were refused.
    gop.queried.push_back(n);
    if (n >= gop.modes.size() ||
        std::find(gop.query_fails.begin(), gop.query_fails.end(), n) != gop.query_fails.end())
        return EFI_INVALID_PARAMETER;
    // A pool block, as the firmware hands out: the stub frees it.
    void *block = nullptr;
    // Going through the boot services table makes the block count against pool_budget and show up
    // in leftovers() until it is freed.
    if (current_firmware().bs.allocate_pool(EFI_BOOT_SERVICES_DATA, sizeof **info, &block) !=
        EFI_SUCCESS)
        return EFI_OUT_OF_RESOURCES;
    std::memcpy(block, &gop.modes[n], sizeof **info);
    *info = static_cast<efi_gop_mode_info *>(block);
    *size = sizeof **info;
    return EFI_SUCCESS;
}

// A forced status or an out-of-range number leaves the current mode as it was, though the attempt
// is still recorded.
EFIAPI efi_status gop_set_mode(void *self, uint32_t n) {
    fake_gop &gop = gop_of(self);
    gop.set_calls.push_back(n);
    if (gop.set_status != EFI_SUCCESS)
        return gop.set_status;
    if (n >= gop.modes.size())
        return EFI_UNSUPPORTED;
    gop.mode.mode = n;
    // mode.info points at current, so this copy is what makes the new geometry visible through the
    // protocol.
    gop.current = gop.modes[n];
    return EFI_SUCCESS;
}

EFIAPI efi_status uga_get_mode(void *self, uint32_t *w, uint32_t *h, uint32_t *depth,
                               uint32_t *refresh) {
    auto &uga = *static_cast<fake_uga *>(self);
    if (uga.status != EFI_SUCCESS)
        return uga.status;
    *w = uga.width;
    *h = uga.height;
    *depth = 24;
    *refresh = 60;
    return EFI_SUCCESS;
}

// Handles come back in the order they were added, and an empty result means that no handle carries
// the protocol.
std::vector<efi_handle> with_protocol(const efi_guid &guid) {
    std::vector<efi_handle> out;
    for (auto *h : g().handles)
        for (const auto &p : h->protocols)
            if (efi_guid_equal(p.first, guid))
                out.push_back(h);
    return out;
}

// Serves the usual two calls: with two matching handles of 8 bytes each and *size 0, the first
// call sets *size to 16 and returns EFI_BUFFER_TOO_SMALL, and the second copies both handles.
// Forced statuses are answered before the lookup, separately for the call without a buffer and the
// one with it.
EFIAPI efi_status fake_locate_handle(uint32_t search, const efi_guid *protocol, void *,
                                     efi_uintn *size, efi_handle *buffer) {
    g().locate_calls.push_back({*protocol, *size, buffer != nullptr});
    if (search != EFI_BY_PROTOCOL)
        return EFI_INVALID_PARAMETER;
    if (!buffer && g().force_probe)
        return g().probe_status;
    if (buffer && g().list_status != EFI_SUCCESS)
        return g().list_status;
    const auto found = with_protocol(*protocol);
    if (found.empty())
        return EFI_NOT_FOUND;
    const uint64_t needed = found.size() * sizeof(efi_handle);
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, found.data(), needed);
    *size = needed;
    return EFI_SUCCESS;
}

// The handle_protocol entry that was in the table before the hook went in, kept at file scope
// because the hook has no object to read it from.
decltype(efi_boot_services_t<efi_form64>::handle_protocol) next_handle_protocol;

EFIAPI efi_status fake_handle_protocol(efi_handle handle, const efi_guid *protocol,
                                       void **interface) {
    auto &hs = g().handles;
    // The handle is compared by address before it is cast, so one that was not made by add_handle
    // is passed on without being dereferenced.
    if (std::find(hs.begin(), hs.end(), handle) == hs.end())
        return next_handle_protocol(handle, protocol, interface);
    for (const auto &p : static_cast<fake_graphics::handle *>(handle)->protocols) {
        if (efi_guid_equal(p.first, *protocol)) {
            *interface = p.second;
            return EFI_SUCCESS;
        }
    }
    return EFI_UNSUPPORTED;
}

// Returns at once and only notes the requested time, so tests do not really wait.
EFIAPI efi_status fake_stall(efi_uintn us) {
    g().stalls.push_back(us);
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_create_event(uint32_t type, efi_uintn tpl, void *notify, void *context,
                                    void **event) {
    // Type 1 at level 4 logs "create 1 4"; the suffix is added when either notify or context is
    // non-null.
    g().event_log.push_back("create " + std::to_string(type) + " " + std::to_string(tpl) +
                            (notify || context ? " with notify" : ""));
    if (g().create_status != EFI_SUCCESS)
        return g().create_status;
    *event = &timer_event;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_set_timer(void *event, uint32_t type, efi_u64 trigger) {
    g().event_log.push_back(std::string("set ") + (event == &timer_event ? "timer " : "other ") +
                            std::to_string(type) + " " + std::to_string(trigger));
    return g().set_timer_status;
}

EFIAPI efi_status fake_wait_for_event(efi_uintn count, void **events, efi_uintn *index) {
    g().event_log.push_back("wait");
    // Copies the event pointers, since the caller's array may be gone by the time a test looks at
    // them.
    g().waited_on.assign(events, events + count);
    if (g().wait_status != EFI_SUCCESS)
        return g().wait_status;
    *index = g().wait_index;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_close_event(void *event) {
    g().event_log.push_back(event == &timer_event ? "close timer" : "close other");
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_read_key(void *, efi_input_key *key) {
    g().event_log.push_back("read");
    if (g().read_key_status != EFI_SUCCESS)
        return g().read_key_status;
    // Every successful read delivers a press of the space bar.
    key->scan_code = 0;
    key->unicode_char = u' ';
    return EFI_SUCCESS;
}

} // namespace

efi_gop_mode_info gop_mode(uint32_t w, uint32_t h, uint32_t format, uint32_t stride,
                           efi_gop_pixel_bitmask masks) {
    efi_gop_mode_info m{};
    m.horizontal_resolution = w;
    m.vertical_resolution = h;
    m.pixel_format = format;
    m.pixel_information = masks;
    // A stride of 0 means no padding: width 800 gives 800 pixels per scan line, while an explicit
    // 1024 is kept.
    m.pixels_per_scan_line = stride ? stride : w;
    return m;
}

fake_gop::fake_gop(std::vector<efi_gop_mode_info> list, uint32_t cur, uint64_t base)
    : modes(std::move(list)) {
    protocol.query_mode = gop_query_mode;
    protocol.set_mode = gop_set_mode;
    // The protocol points into this same object, so it must stay at its address while the stub
    // uses it.
    protocol.mode = &mode;
    mode.max_mode = static_cast<uint32_t>(modes.size());
    mode.mode = cur;
    // at() throws when cur is not an index into the list, which also rules out an empty list.
    current = modes.at(cur);
    mode.info = &current;
    mode.size_of_info = sizeof current;
    mode.frame_buffer_base = base;
    mode.frame_buffer_size = 0x12345; // not what the stub reports
}

fake_uga::fake_uga(uint32_t w, uint32_t h) : width(w), height(h) {
    protocol.get_mode = uga_get_mode;
}

fake_graphics::fake_graphics(fake_firmware &fw, bool with_con_in) : fw_(fw) {
    active = this;
    // Both copies must be taken before the hook is installed below, or the fallback would call
    // itself without end; the member is what the destructor restores.
    next_handle_protocol_ = fw.bs.handle_protocol;
    next_handle_protocol = fw.bs.handle_protocol;
    fw.bs.locate_handle = fake_locate_handle;
    fw.bs.handle_protocol = fake_handle_protocol;
    fw.bs.stall = fake_stall;
    fw.bs.create_event = fake_create_event;
    fw.bs.set_timer = fake_set_timer;
    fw.bs.wait_for_event = fake_wait_for_event;
    fw.bs.close_event = fake_close_event;
    con_in.read_key_stroke = fake_read_key;
    con_in.wait_for_key = &key_event;
    fw.systab.con_in = with_con_in ? &con_in : nullptr;
}

// Writes to the firmware's tables, so the fake_firmware must outlive this object. Handles are
// freed here, but not the interfaces they list.
fake_graphics::~fake_graphics() {
    for (auto *h : handles)
        delete h;
    fw_.bs.handle_protocol = next_handle_protocol_;
    fw_.systab.con_in = nullptr;
    // A fake_graphics constructed later may have taken over, and its pointer must then stay.
    if (active == this)
        active = nullptr;
}

// The interfaces are kept as bare pointers, so they must outlive their use through the handle. The
// returned handle is the entry's own address, which fake_handle_protocol casts back.
efi_handle fake_graphics::add_handle(std::vector<std::pair<efi_guid, void *>> protocols) {
    handles.push_back(new handle{std::move(protocols)});
    return handles.back();
}
