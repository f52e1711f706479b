// Stand-in until loader/boot_heap.cpp exists: the heap is always full.
#include "loader/boot_heap.h"

extern "C" {
void *boot_heap_alloc(int) {
    return nullptr;
}
void boot_heap_free(void *) {}
}
