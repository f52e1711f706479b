// The firmware framebuffer described in screen_info for the kernel core:
// the Graphics Output Protocol, with the mode the video option asks for, or
// the resolution of the older UGA draw protocol.
#pragma once

#include "firmware_stub/efi_tables.h"

struct screen_info;

extern "C" {
// Fills the (already zeroed) screen_info; never fails the boot.
void setup_graphics(screen_info *si);
// `size` is the byte size of the handle list that the probe reported.
efi_status setup_graphics_output(screen_info *si, const efi_guid *protocol, efi_uintn size);
uint8_t mode_bits_per_pixel(uint32_t pixel_format, const efi_gop_pixel_bitmask &masks);
void mask_to_position_size(uint32_t mask, uint8_t *position, uint8_t *size);
// Waits for a key press or the timeout; EFI_TIMEOUT when the timer won.
efi_status wait_for_key_or_timeout(uint64_t microseconds, efi_input_key *key);
}
