// Fakes of the firmware's graphics side: handles carrying protocols
// (LocateHandle, HandleProtocol), GOP and UGA instances, ConIn with its key
// event, and the timer events and Stall of the mode-list prompt. Installed
// into a fake_firmware's boot services; every call is recorded.
#pragma once

#include "fake_firmware.h"

#include <string>
#include <vector>

struct fake_gop {
    efi_gop_t<efi_form64> protocol{}; // first: the interface pointer is this
    efi_gop_mode_t<efi_form64> mode{};
    std::vector<efi_gop_mode_info> modes;
    efi_gop_mode_info current{};       // what Mode->Info points at
    std::vector<uint32_t> query_fails; // modes whose QueryMode fails
    std::vector<uint32_t> queried;
    std::vector<uint32_t> set_calls;
    efi_status set_status = EFI_SUCCESS;

    // Modes in order; `current` is the one in use.
    fake_gop(std::vector<efi_gop_mode_info> modes, uint32_t current, uint64_t base = 0x80000000);
    fake_gop(const fake_gop &) = delete;
    fake_gop &operator=(const fake_gop &) = delete;
};

struct fake_uga {
    efi_uga_draw_t<efi_form64> protocol{};
    uint32_t width, height;
    efi_status status = EFI_SUCCESS;
    fake_uga(uint32_t w, uint32_t h);
};

struct fake_graphics {
    struct handle {
        std::vector<std::pair<efi_guid, void *>> protocols;
    };
    std::vector<handle *> handles;

    // Statuses forced on LocateHandle: the probe (no buffer), the list call.
    efi_status probe_status = EFI_SUCCESS; // EFI_SUCCESS: answer as real firmware
    bool force_probe = false;
    efi_status list_status = EFI_SUCCESS;
    struct locate_call {
        efi_guid guid;
        uint64_t size;
        bool with_buffer;
    };
    std::vector<locate_call> locate_calls;

    // ConIn, its WaitForKey event and the timer.
    efi_simple_text_input_t<efi_form64> con_in{};
    int key_event = 0;
    efi_status create_status = EFI_SUCCESS;
    efi_status set_timer_status = EFI_SUCCESS;
    efi_status wait_status = EFI_SUCCESS;
    efi_uintn wait_index = 1;
    efi_status read_key_status = EFI_SUCCESS;
    std::vector<std::string> event_log; // "create", "set <trigger>", "wait", "read", "close"
    std::vector<void *> waited_on;
    std::vector<uint64_t> stalls;

    explicit fake_graphics(fake_firmware &fw, bool with_con_in = true);
    ~fake_graphics();
    fake_graphics(const fake_graphics &) = delete;
    fake_graphics &operator=(const fake_graphics &) = delete;

    // A new handle carrying the protocols given.
    efi_handle add_handle(std::vector<std::pair<efi_guid, void *>> protocols);

  private:
    fake_firmware &fw_;
    decltype(efi_boot_services_t<efi_form64>::handle_protocol) next_handle_protocol_;
};

// A mode record: resolution, pixel format, masks (for format 2), stride.
efi_gop_mode_info gop_mode(uint32_t w, uint32_t h, uint32_t format, uint32_t stride = 0,
                           efi_gop_pixel_bitmask masks = {});
