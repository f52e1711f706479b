// Test controls over the real boot heap: a heap that refuses everything, and
// the count of live blocks.
#include "loader/boot_heap.h"
#include "tests/unit/loader/standins/standins.h"

void boot_heap_fail(bool fail) {
    boot_heap_start = boot_heap;
    boot_heap_end = fail ? boot_heap : boot_heap + BOOT_HEAP_SIZE;
    boot_heap_next = nullptr;
    boot_heap_live_count = 0;
}

int boot_heap_live() {
    return boot_heap_live_count;
}
