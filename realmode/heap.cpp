// The setup code's stack top and its heap in the setup segment.
#include "realmode/heap.h"

#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"

// Places the setup stack and heap and hands out heap memory by advancing one offset. rm_heap_init
// must set both bounds before the first allocation. Blocks are not freed singly; after
// rm_heap_reset, earlier pointers refer to space that will be handed out again.
uint16_t rm_heap_ptr;
uint16_t rm_heap_end;

uint16_t rm_stack_top(uint32_t loader_sp, const setup_header *h, uint16_t setup_end) {
    uint32_t top;
    if (loader_sp != RM_OWN_STACK) {
        top = loader_sp & 0xffff;
    } else {
        top = ((h->loadflags & CAN_USE_HEAP) ? h->heap_end_ptr : setup_end) + RM_STACK_SIZE;
        if (top > 0xffff)
            top = 0;
    }
    top &= ~3u;
    return top ? uint16_t(top) : 0xfffc;
}

uint16_t rm_heap_end_for(const setup_header *h, uint16_t sp, uint16_t setup_end) {
    if (!(h->loadflags & CAN_USE_HEAP))
        return setup_end;
    int32_t end = int32_t(h->heap_end_ptr) + int32_t(RM_HEAP_END_EXTRA);
    int32_t limit = int32_t(sp) - int32_t(RM_STACK_SIZE);
    // With heap_end_ptr 0xfe00 and sp 0xfffc, end is 0x10000 and limit 0xfbfc, so the stack limit
    // wins.
    if (end > limit)
        end = limit;
    if (end < setup_end)
        end = setup_end;
    return uint16_t(end);
}

void rm_heap_init(uint16_t end) {
    rm_heap_ptr = rm_setup_end();
    rm_heap_end = end;
}

void rm_heap_reset(void) {
    rm_heap_ptr = rm_setup_end();
}

uint32_t rm_heap_free(void) {
    return rm_heap_end > rm_heap_ptr ? uint32_t(rm_heap_end - rm_heap_ptr) : 0;
}

void rm_heap_align(uint32_t align) {
    // The mask works only when align is a power of two.
    uint32_t p = (uint32_t(rm_heap_ptr) + align - 1) & ~(align - 1);
    rm_heap_ptr = uint16_t(p < rm_heap_end ? p : rm_heap_end);
}

void *rm_heap_get(uint32_t size, uint32_t align) {
    uint32_t p = (uint32_t(rm_heap_ptr) + align - 1) & ~(align - 1);
    // A request that does not fit leaves rm_heap_ptr unchanged.
    if (p + size > rm_heap_end)
        return nullptr;
    rm_heap_ptr = uint16_t(p + size);
    return rm_seg_ptr(uint16_t(p));
}
