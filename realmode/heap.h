// Stack and heap of the setup code, as offsets in the setup segment.
// All the arithmetic is done in 32 bits: the loader's values sit at the top
// of the segment (heap_end_ptr 0xfe00 is common), where a 16-bit sum wraps.
#pragma once

#include "boot/boot_params.h"

#include <stdint.h>

// Passed as loader_sp when SS differs from DS and the setup code makes its
// own stack.
constexpr uint32_t RM_OWN_STACK = 0xffffffffu;
constexpr uint32_t RM_STACK_SIZE = 0x400;
constexpr uint32_t RM_HEAP_END_EXTRA = 0x200;

extern "C" {
// Stack top for the setup code: the loader's SP when SS equals DS, else
// (heap_end_ptr with the heap flag, setup_end without) + 1 KiB, 0 when that
// passes the segment's end; aligned down to 4, and 0 read as 0xfffc.
uint16_t rm_stack_top(uint32_t loader_sp, const setup_header *h, uint16_t setup_end);

// End of the usable heap: heap_end_ptr + 0x200 but at least 1 KiB below
// sp; setup_end (an empty heap) without the heap flag or when the stack
// leaves no room.
uint16_t rm_heap_end_for(const setup_header *h, uint16_t sp, uint16_t setup_end);

// The heap: [rm_heap_ptr, rm_heap_end) of the setup segment.
extern uint16_t rm_heap_ptr;
extern uint16_t rm_heap_end;

void rm_heap_init(uint16_t end);
void rm_heap_reset(void); // everything taken is given back
uint32_t rm_heap_free(void);
// size bytes at the next multiple of align, or null when they do not fit.
void *rm_heap_get(uint32_t size, uint32_t align);
void rm_heap_align(uint32_t align);
}
