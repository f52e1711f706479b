// Stack top and heap end arithmetic, with the values loaders use (QEMU:
// SS = DS, SP 0xfff0, heap_end_ptr 0xfe00, loadflags 0x81).
#include "realmode/heap.h"

#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"
#include "tests/unit/realmode/realmode_test.h"

namespace {

// Checks how the setup code divides its segment between heap and stack. rm_stack_top chooses the
// stack pointer, rm_heap_end_for turns a stack pointer and the header into a heap end, and the
// allocator hands out memory from the end of setup up to that limit. The first two are tested as
// plain tables, while the allocator tests work on shared state and must call rm_heap_init before
// they allocate.
constexpr uint16_t SETUP_END = 0x5a00;

setup_header make_header(uint8_t loadflags, uint16_t heap_end_ptr) {
    setup_header h{};
    h.loadflags = loadflags;
    h.heap_end_ptr = heap_end_ptr;
    return h;
}

struct stack_case {
    const char *what;
    uint32_t loader_sp;
    uint8_t loadflags;
    uint16_t heap_end_ptr;
    uint16_t top;
};

TEST(rm_stack_top, table) {
    // An own stack sits 0x400 bytes above heap_end_ptr, or above the end of setup without the heap
    // flag, and is aligned down to 4. 0x9001 + 0x400 = 0x9401 gives 0x9400; 0xfe00 + 0x400 =
    // 0x10200 leaves the segment and becomes 0xfffc.
    const stack_case cases[] = {
        {"QEMU: SS = DS, SP 0xfff0", 0xfff0, 0x81, 0xfe00, 0xfff0},
        {"loader SP is aligned down", 0x7ffe, 0x81, 0xfe00, 0x7ffc},
        {"loader SP 2 aligns to 0, read as 0xfffc", 0x0002, 0x81, 0xfe00, 0xfffc},
        {"loader SP 0 means the segment's top", 0x0000, 0x01, 0, 0xfffc},
        {"own stack, no heap flag", RM_OWN_STACK, 0x01, 0xfe00, SETUP_END + 0x400},
        {"own stack above the heap", RM_OWN_STACK, 0x81, 0x9000, 0x9400},
        {"own stack, heap end unaligned", RM_OWN_STACK, 0x81, 0x9001, 0x9400},
        {"own stack wraps past the segment", RM_OWN_STACK, 0x81, 0xfe00, 0xfffc},
        {"own stack ends exactly at the top", RM_OWN_STACK, 0x81, 0xfbfc, 0xfffc},
    };
    for (const auto &c : cases) {
        setup_header h = make_header(c.loadflags, c.heap_end_ptr);
        EXPECT_EQ(rm_stack_top(c.loader_sp, &h, SETUP_END), c.top) << c.what;
    }
}

struct heap_case {
    const char *what;
    uint8_t loadflags;
    uint16_t heap_end_ptr;
    uint16_t sp;
    uint16_t end;
};

TEST(rm_heap_end_for, table) {
    // The end is the lower of heap_end_ptr + 0x200 and SP - 0x400, but not below the end of setup.
    // In the last row 0x5b00 - 0x400 = 0x5700 lies under 0x5a00, so the heap is empty.
    const heap_case cases[] = {
        // 0xfe00 + 0x200 is 0x10000: a 16-bit sum would make the heap end 0.
        {"QEMU values", 0x81, 0xfe00, 0xfff0, 0xfbf0},
        {"heap well below the stack", 0x81, 0x8000, 0xfff0, 0x8200},
        {"heap end just reaches the stack's 1 KiB", 0x81, 0xf9f0, 0xfff0, 0xfbf0},
        {"no heap flag: empty heap", 0x01, 0x8000, 0xfff0, SETUP_END},
        {"stack too low for any heap", 0x81, 0x8000, SETUP_END + 0x100, SETUP_END},
    };
    for (const auto &c : cases) {
        setup_header h = make_header(c.loadflags, c.heap_end_ptr);
        EXPECT_EQ(rm_heap_end_for(&h, c.sp, SETUP_END), c.end) << c.what;
    }
}

class heap : public realmode_test {};

TEST_F(heap, allocations_align_and_stop_at_the_end) {
    fake_memory().setup_end = 0x5a01;
    rm_heap_init(0x5a20);
    EXPECT_EQ(rm_heap_free(), 0x1fu);
    // The start 0x5a01 rounds up to 0x5a02, and eight bytes move the pointer to 0x5a0a. That
    // leaves 0x16 bytes before 0x5a20.
    void *a = rm_heap_get(8, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rm_seg_off(a), 0x5a02);
    EXPECT_EQ(rm_heap_ptr, 0x5a0a);
    EXPECT_EQ(rm_heap_get(0x17, 1), nullptr); // one byte short
    EXPECT_EQ(rm_heap_ptr, 0x5a0a);           // a failed request takes nothing
    EXPECT_NE(rm_heap_get(0x16, 1), nullptr);
    EXPECT_EQ(rm_heap_free(), 0u);
    rm_heap_reset();
    EXPECT_EQ(rm_heap_ptr, 0x5a01);
}

TEST_F(heap, an_empty_heap_gives_nothing) {
    rm_heap_init(rm_setup_end());
    EXPECT_EQ(rm_heap_free(), 0u);
    EXPECT_EQ(rm_heap_get(1, 1), nullptr);
    rm_heap_align(16);
    EXPECT_EQ(rm_heap_free(), 0u);
}

TEST_F(heap, the_top_of_the_segment_does_not_wrap) {
    rm_heap_init(0xfbf0);
    rm_heap_ptr = 0xfbe0;
    EXPECT_EQ(rm_heap_get(0x20, 2), nullptr);
    // In 16 bits 0xfbe0 + 0xffff wraps to 0xfbdf, which lies below the heap end and would look
    // like a fit. Only 0x10 bytes are really free.
    EXPECT_EQ(rm_heap_get(0xffff, 2), nullptr);
    EXPECT_NE(rm_heap_get(0x10, 2), nullptr);
}

} // namespace
