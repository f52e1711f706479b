// Fixed layout of the boot image file and of the protected-mode part in
// memory. These values are the file format that boot loaders and firmware
// rely on; the sizes that follow from the payload and the code are computed
// by the link and by tools/mkbootimage.
//
// Assembly and linker scripts get the same values through the generated
// image/asm_constants.h and image/layout_constants.ld (image/gen_constants.cpp).
#pragma once

#include <stdint.h>

namespace image_layout {

// File header area.
constexpr uint32_t PE_HEADER_OFFSET = 0x40;      // "PE\0\0", then the COFF header
constexpr uint32_t PE_SECTION_TABLE_END = 0x198; // end of the 4-entry section table
constexpr uint32_t SETUP_HEADER_OFFSET = 0x1f1;  // setup_header in the file
constexpr uint32_t REALMODE_ENTRY_OFFSET = 0x200;
constexpr uint32_t SETUP_CODE_START = 0x26c; // first byte after setup_header
// End of the setup sectors that every loader loads whatever setup_sects
// says (a field of 0 reads as 4): the boot sector and four more. The code
// that runs before the setup signature has shown the rest to be loaded
// must lie below it.
constexpr uint32_t SETUP_ALWAYS_LOADED_END = (1 + 4) * 512;

// Setup part: file offsets [0, PM_START).
constexpr uint32_t SETUP_SECTION_START = 0x1000; // ".setup" section
constexpr uint32_t COMPAT_RECORD_OFFSET = 0x4000;
constexpr uint32_t COMPAT_AREA_SIZE = 0x20;
constexpr uint32_t PM_START = 0x5000; // protected-mode part, also the ".text" section

// Protected-mode part, counted from PM_START.
constexpr uint32_t LM64_ENTRY_OFFSET = 0x200;   // lm64_start after _head
constexpr uint32_t HANDOVER64_DISTANCE = 0x200; // 64-bit after 32-bit hand-over entry
constexpr uint32_t TEXT_ALIGN = 64;             // 64-bit code after the payload

// Zero-initialised data and the areas after it.
constexpr uint32_t BOOT_STACK_SIZE = 0x4000;
constexpr uint32_t PGTABLE_POOL_SIZE = 0x20000;
constexpr uint32_t PAGING_SWITCH_PAGE_SIZE = 0x1000;
// Room the boot heap keeps beside the decompression context: the program
// header copy (over 1100 entries) and the command-line copy.
constexpr uint32_t BOOT_HEAP_SPARE = 0x10000;
constexpr uint32_t BOOT_HEAP_ALIGN = 0x10000;

// PE alignment; every section's file offset equals its address.
constexpr uint32_t SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t FILE_ALIGNMENT = 0x200;

// The `.compat` record.
constexpr uint8_t COMPAT_TYPE_ENTRY = 1;
constexpr uint8_t COMPAT_ENTRY_SIZE = 8;
constexpr uint16_t COMPAT_MACHINE_I386 = 0x014c;

// `kernel_info`.
constexpr uint32_t KERNEL_INFO_MAGIC = 0x506f544c; // "LToP"
constexpr uint32_t KERNEL_INFO_SIZE = 0x10;
constexpr uint32_t KERNEL_INFO_SETUP_TYPE_MAX = 0x80000009;

constexpr uint32_t ZSTD_FRAME_MAGIC = 0xfd2fb528;

// Boot-heap size rule: the library's context plus the spare room, rounded
// up. Both the build-time generator and the tests use this one formula.
constexpr uint32_t boot_heap_size_for(uint64_t dctx_size) {
    return static_cast<uint32_t>((dctx_size + BOOT_HEAP_SPARE + BOOT_HEAP_ALIGN - 1) &
                                 ~uint64_t(BOOT_HEAP_ALIGN - 1));
}

} // namespace image_layout

// Boundaries defined by image/protected_mode.ld. Addresses are run-time
// addresses (the code is position independent); declare them hidden so that
// references stay PC-relative and never need a GOT entry.
#define IMAGE_SYMBOL extern __attribute__((visibility("hidden")))
extern "C" {
IMAGE_SYMBOL uint8_t _head[];          // 32-bit entry, the protected-mode start
IMAGE_SYMBOL uint8_t _payload_start[]; // zstd frame and its size trailer
IMAGE_SYMBOL uint8_t _payload_end[];
IMAGE_SYMBOL uint8_t _text_start[]; // first 64-bit code byte after the payload
IMAGE_SYMBOL uint8_t _text_end[];
IMAGE_SYMBOL uint8_t _rodata_start[];
IMAGE_SYMBOL uint8_t _rodata_end[];
IMAGE_SYMBOL uint8_t _data_start[];   // initialised data (the ".data" section)
IMAGE_SYMBOL uint8_t _data_end[];     // end of initial values
IMAGE_SYMBOL uint8_t _file_end[];     // end of the file image (after image_crc)
IMAGE_SYMBOL uint8_t _noinit_start[]; // data without initial values (set before use)
IMAGE_SYMBOL uint8_t _noinit_end[];
IMAGE_SYMBOL uint8_t _bss_start[]; // zero-initialised data; end of the moved part
IMAGE_SYMBOL uint8_t _bss_end[];
IMAGE_SYMBOL uint8_t _boot_stack_bottom[];
IMAGE_SYMBOL uint8_t _boot_stack_top[];
IMAGE_SYMBOL uint8_t _pgtable_pool_start[]; // page-table pool, 4 KiB-aligned
IMAGE_SYMBOL uint8_t _pgtable_pool_end[];
IMAGE_SYMBOL uint8_t _paging_switch_page[]; // page for the paging-level switch
IMAGE_SYMBOL uint8_t _image_end[];
IMAGE_SYMBOL uint8_t image_crc[]; // last 4 bytes of the file
}
#undef IMAGE_SYMBOL
