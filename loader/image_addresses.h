// Seam for where the running image lies: run-time addresses of the
// 32-bit entry, the image's end and its page-table pool area. The image
// reads its linker symbols (image_addresses_native.cpp); host tests set them.
#pragma once

#include <stdint.h>

// The page-table pool area: 32 pages, of which the 32-bit start-up code
// uses the first 6; the page after it holds the top table that the
// paging-level switch leaves.
constexpr uint64_t PAGE_TABLE_AREA_SIZE = 0x20000;
constexpr uint64_t STARTUP_TABLES_SIZE = 0x6000;

extern "C" {
uint64_t image_head_address(void);
uint64_t image_end_address(void);
uint64_t page_table_area_address(void);
}
