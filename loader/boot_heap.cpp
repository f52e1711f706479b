// The loader's bump allocator over the boot heap.
#include "loader/boot_heap.h"

extern "C" {

// The one definition of the heap. The image's linker script places this
// section at the start of the zero-initialised data and checks its size
// against what the decompression library needs.
alignas(16) uint8_t boot_heap[BOOT_HEAP_SIZE] __attribute__((section(".bss.boot_heap")));
uint8_t *boot_heap_start;
uint8_t *boot_heap_end;
uint8_t *boot_heap_next;
int boot_heap_live_count;

void *boot_heap_alloc(int size) {
    if (size < 0)
        return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(boot_heap_next ? boot_heap_next : boot_heap_start);
    p = (p + BOOT_HEAP_ALIGN - 1) & ~(BOOT_HEAP_ALIGN - 1);
    // The check comes before the bump pointer moves: a refused request that
    // advanced it would leave the heap refusing everything, for good when no
    // block is live to bring the space back.
    if (boot_heap_end) {
        uintptr_t end = reinterpret_cast<uintptr_t>(boot_heap_end);
        // A block may not end exactly at the end either.
        if (p >= end || static_cast<uintptr_t>(size) >= end - p)
            return nullptr;
    }
    boot_heap_next = reinterpret_cast<uint8_t *>(p + static_cast<uintptr_t>(size));
    boot_heap_live_count++;
    return reinterpret_cast<void *>(p);
}

void boot_heap_free(void *) {
    // A release with nothing live must not drive the count negative, or the
    // space would never come back.
    if (boot_heap_live_count > 0)
        boot_heap_live_count--;
    if (boot_heap_live_count == 0)
        boot_heap_next = boot_heap_start;
}
}
