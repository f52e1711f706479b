// The loader's bump allocator over a static array (only what the unpacker
// needs).
#pragma once

#include <stdint.h>

constexpr int BOOT_HEAP_SIZE = 0x30000;

extern "C" {
extern uint8_t boot_heap[BOOT_HEAP_SIZE];
extern uint8_t *boot_heap_start;
extern uint8_t *boot_heap_end;
extern uint8_t *boot_heap_next;
extern int boot_heap_live_count;

void *boot_heap_alloc(int size);
void boot_heap_free(void *p);
}
