// VGA register access through the port operations, and the BIOS data
// area's video fields.
#pragma once

#include <stdint.h>

constexpr uint16_t VGA_ATTR_PORT = 0x3c0;
constexpr uint16_t VGA_MISC_WRITE = 0x3c2;
constexpr uint16_t VGA_MISC_READ = 0x3cc;
constexpr uint16_t VGA_GFX_PORT = 0x3ce;

// BIOS data area (segment 0).
constexpr uint16_t BDA_VIDEO_COLS = 0x44a;  // u16
constexpr uint16_t BDA_VIDEO_ROWS = 0x484;  // u8, rows - 1
constexpr uint16_t BDA_CHAR_HEIGHT = 0x485; // u16

extern "C" {
uint8_t rm_vga_in_idx(uint16_t port, uint8_t index);
void rm_vga_out_idx(uint8_t value, uint16_t port, uint8_t index);
// 0x3d4 in colour mode (misc output bit 0), else 0x3b4.
uint16_t rm_vga_crtc(void);
uint8_t rm_bda_read8(uint16_t off);
uint16_t rm_bda_read16(uint16_t off);
}
