// Stand-in for the boot heap, built only while loader/boot_heap.cpp is absent.
#include "loader/boot_heap.h"

extern "C" {

uint8_t *boot_heap_start;
uint8_t *boot_heap_end;
uint8_t *boot_heap_next;
int boot_heap_live_count;

void *boot_heap_alloc(int size) {
    if (size < 0)
        return nullptr;
    uint8_t *p = boot_heap_next ? boot_heap_next : boot_heap_start;
    // Rounds up to a multiple of 8: an address ending in 5 gains -5 & 7 = 3.
    p += -reinterpret_cast<uintptr_t>(p) & 7;
    boot_heap_next = p + size;
    if (boot_heap_end && boot_heap_next >= boot_heap_end)
        return nullptr;
    ++boot_heap_live_count;
    return p;
}

void boot_heap_free(void *) {
    // The pointer is ignored and single blocks are not reclaimed; space returns when the count
    // reaches zero, so each call must pair with one successful allocation.
    if (--boot_heap_live_count == 0)
        boot_heap_next = boot_heap_start;
}
}
