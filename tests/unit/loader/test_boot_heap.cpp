// Tests of the boot heap (loader/boot_heap.cpp): the bump allocator and its size.
#include "loader/boot_heap.h"

#include "image/image_layout.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>

namespace {

class BootHeapTest : public ::testing::Test {
  protected:
    // As the extraction routine sets it up.
    void SetUp() override {
        boot_heap_start = boot_heap;
        boot_heap_end = boot_heap + BOOT_HEAP_SIZE;
        boot_heap_next = nullptr;
        boot_heap_live_count = 0;
    }
    void TearDown() override {
        boot_heap_start = boot_heap_end = boot_heap_next = nullptr;
        boot_heap_live_count = 0;
    }
    void *at(uintptr_t offset) { return boot_heap + offset; }
};

// The size the loader checks is the size the image reserves: the rule over
// the library's own context size (the image link asserts the same).
TEST(BootHeapSize, IsTheSizeTheLibraryNeeds) {
    EXPECT_EQ(uint32_t(BOOT_HEAP_SIZE), image_layout::boot_heap_size_for(ZSTD_estimateDCtxSize()));
    EXPECT_EQ(sizeof boot_heap, size_t(BOOT_HEAP_SIZE));
}

// For any context size the rule gives room for the context and the spare
// room, in whole 64 KiB and less than 64 KiB more than that: sizes on, one
// short of and one past a 64 KiB boundary.
TEST(BootHeapSize, HoldsTheContextAndTheSpareRoomInWhole64KiB) {
    constexpr uint64_t align = image_layout::BOOT_HEAP_ALIGN;
    for (uint64_t context : {0x0u, 0x1u, 0xffffu, 0x10000u, 0x10001u, 0x176c8u, 0x2ffffu}) {
        const uint64_t need = context + image_layout::BOOT_HEAP_SPARE;
        const uint64_t size = image_layout::boot_heap_size_for(context);
        EXPECT_GE(size, need) << context;
        EXPECT_LT(size - need, align) << context;
        EXPECT_EQ(size % align, 0u) << context;
    }
}

TEST_F(BootHeapTest, BlocksFollowEachOtherOnEightByteBoundaries) {
    EXPECT_EQ(boot_heap_alloc(0x176c8), at(0));
    EXPECT_EQ(boot_heap_alloc(5), at(0x176c8));
    EXPECT_EQ(boot_heap_alloc(1), at(0x176d0));
    EXPECT_EQ(boot_heap_alloc(0), at(0x176d8));
    EXPECT_EQ(boot_heap_alloc(8), at(0x176d8));
    EXPECT_EQ(boot_heap_live_count, 5);
}

TEST_F(BootHeapTest, BlockMayNotEndAtHeapEnd) {
    EXPECT_EQ(boot_heap_alloc(BOOT_HEAP_SIZE), nullptr);
    EXPECT_EQ(boot_heap_alloc(BOOT_HEAP_SIZE - 1), at(0));
    EXPECT_EQ(boot_heap_alloc(0), nullptr);
}

TEST_F(BootHeapTest, RefusedRequestChangesNothing) {
    ASSERT_EQ(boot_heap_alloc(100), at(0));
    uint8_t *next = boot_heap_next;
    EXPECT_EQ(boot_heap_alloc(BOOT_HEAP_SIZE), nullptr);
    EXPECT_EQ(boot_heap_alloc(-1), nullptr);
    EXPECT_EQ(boot_heap_alloc(INT32_MIN), nullptr);
    EXPECT_EQ(boot_heap_next, next);
    EXPECT_EQ(boot_heap_live_count, 1);
    // What still fits is handed out.
    EXPECT_EQ(boot_heap_alloc(1), at(104));
}

TEST_F(BootHeapTest, RefusalWithNothingLiveDoesNotLockTheHeap) {
    // No block is live to be released, so an advanced bump pointer would
    // never come back.
    EXPECT_EQ(boot_heap_alloc(INT32_MAX), nullptr);
    EXPECT_EQ(boot_heap_alloc(BOOT_HEAP_SIZE), nullptr);
    EXPECT_EQ(boot_heap_alloc(16), at(0));
}

TEST_F(BootHeapTest, SpaceReturnsWhenLastBlockIsReleased) {
    void *a = boot_heap_alloc(0x176c8);
    ASSERT_EQ(a, at(0));
    boot_heap_free(a);
    EXPECT_EQ(boot_heap_alloc(56 * 4), at(0));

    void *b = boot_heap_alloc(10);
    boot_heap_free(b);
    EXPECT_EQ(boot_heap_live_count, 1);
    EXPECT_EQ(boot_heap_alloc(1), at(240)) << "space came back with a block still live";
    boot_heap_free(nullptr);
    boot_heap_free(nullptr);
    EXPECT_EQ(boot_heap_live_count, 0);
    EXPECT_EQ(boot_heap_alloc(1), at(0));
}

TEST_F(BootHeapTest, ExtraReleaseDoesNotDriveCountNegative) {
    boot_heap_free(nullptr);
    EXPECT_EQ(boot_heap_live_count, 0);
    void *a = boot_heap_alloc(32);
    void *b = boot_heap_alloc(32);
    boot_heap_free(a);
    boot_heap_free(b);
    EXPECT_EQ(boot_heap_live_count, 0);
    // With a count of -1 after the extra release the space would not have
    // come back here.
    EXPECT_EQ(boot_heap_alloc(8), at(0));
}

TEST_F(BootHeapTest, NoEndMeansNoLimit) {
    boot_heap_end = nullptr;
    EXPECT_EQ(boot_heap_alloc(BOOT_HEAP_SIZE), at(0));
    EXPECT_EQ(boot_heap_live_count, 1);
}

} // namespace
