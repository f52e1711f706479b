// The loader's bump allocator over a fixed array in zero-initialised data.
// Blocks come back in bulk: the space is reused once every block handed out
// has been released.
#pragma once

#include <stdint.h>

// Must hold the zstd decompression context plus the program-header copy:
// image_layout::boot_heap_size_for of the library's context size. The image
// link fails when the two differ, and so does a unit test.
constexpr int BOOT_HEAP_SIZE = 0x30000;
constexpr uintptr_t BOOT_HEAP_ALIGN = 8;

extern "C" {
extern uint8_t boot_heap[BOOT_HEAP_SIZE];

// Null until the heap is set up.
extern uint8_t *boot_heap_start;
// One past the usable area; null means no limit is checked.
extern uint8_t *boot_heap_end;
// Where the next block starts (before alignment); null = at boot_heap_start.
extern uint8_t *boot_heap_next;
// Blocks handed out and not yet released.
extern int boot_heap_live_count;

// An 8-byte-aligned block of `size` bytes, or null when the size is negative
// or the block would reach boot_heap_end. A refused request changes nothing.
void *boot_heap_alloc(int size);
// Releases one block; the pointer is not looked at.
void boot_heap_free(void *p);
}
