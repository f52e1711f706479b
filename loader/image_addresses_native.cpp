// Native side of the image-address seam (loader/image_addresses.h): the linker script's symbols.
#include "loader/image_addresses.h"

#include "image/image_layout.h"

static_assert(PAGE_TABLE_AREA_SIZE == image_layout::PGTABLE_POOL_SIZE);

extern "C" {
uint64_t image_head_address(void) {
    return reinterpret_cast<uint64_t>(_head);
}
uint64_t image_end_address(void) {
    return reinterpret_cast<uint64_t>(_image_end);
}
uint64_t page_table_area_address(void) {
    return reinterpret_cast<uint64_t>(_pgtable_pool_start);
}
}
