/*
 * Turns linker-script symbols into run-time addresses; the symbols are declared as arrays, so
 * their address is taken and no memory is read.
 */
#include "loader/image_layout.h"

// Defined by the image's linker script.
extern "C" char _head[], image_end[], page_table_area[];

extern "C" {
uint64_t image_head_address(void) {
    return reinterpret_cast<uint64_t>(_head);
}
uint64_t image_end_address(void) {
    return reinterpret_cast<uint64_t>(image_end);
}
uint64_t page_table_area_address(void) {
    return reinterpret_cast<uint64_t>(page_table_area);
}
}
