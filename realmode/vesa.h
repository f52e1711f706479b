// VBE controller and mode information blocks (the fields the setup code
// reads, at their standard offsets).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct vesa_general_info {
    uint32_t signature; // "VESA"
    uint16_t version;
    uint32_t vendor_string; // far pointer
    uint32_t capabilities;
    uint32_t video_mode_ptr; // far pointer to a u16 list ended by 0xffff
    uint16_t total_memory;   // 64 KiB units
    uint8_t reserved[236];
} __attribute__((packed));

struct vesa_mode_info {
    uint16_t mode_attr;
    uint8_t win_attr[2];
    uint16_t win_grain;
    uint16_t win_size;
    uint16_t win_seg[2];
    uint32_t win_scheme;
    uint16_t logical_scan; // bytes per scan line
    uint16_t h_res;
    uint16_t v_res;
    uint8_t char_width;
    uint8_t char_height;
    uint8_t memory_planes;
    uint8_t bpp;
    uint8_t banks;
    uint8_t memory_layout;
    uint8_t bank_size;
    uint8_t image_planes; // number of image pages
    uint8_t page_function;
    uint8_t rmask, rpos, gmask, gpos, bmask, bpos, resv_mask, resv_pos;
    uint8_t dcm_info;
    uint32_t lfb_ptr;
    uint8_t reserved[212];
} __attribute__((packed));

static_assert(sizeof(vesa_general_info) == 256);
static_assert(offsetof(vesa_general_info, capabilities) == 10);
static_assert(offsetof(vesa_general_info, video_mode_ptr) == 14);
static_assert(offsetof(vesa_general_info, total_memory) == 18);
static_assert(sizeof(vesa_mode_info) == 256);
static_assert(offsetof(vesa_mode_info, logical_scan) == 16);
static_assert(offsetof(vesa_mode_info, h_res) == 18);
static_assert(offsetof(vesa_mode_info, memory_planes) == 24);
static_assert(offsetof(vesa_mode_info, bpp) == 25);
static_assert(offsetof(vesa_mode_info, memory_layout) == 27);
static_assert(offsetof(vesa_mode_info, image_planes) == 29);
static_assert(offsetof(vesa_mode_info, rmask) == 31);
static_assert(offsetof(vesa_mode_info, resv_pos) == 38);
static_assert(offsetof(vesa_mode_info, lfb_ptr) == 40);

constexpr uint32_t VESA_MAGIC = 0x41534556; // "VESA"

extern "C" {
extern vesa_general_info rm_vginfo;
extern vesa_mode_info rm_vminfo;
}
