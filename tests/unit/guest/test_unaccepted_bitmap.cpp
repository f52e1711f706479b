// The unaccepted-memory bitmap's searches and bit runs.
#include "guest/unaccepted_table.h"

#include "tests/unit/guest/fixtures/guarded_memory.h"

#include <gtest/gtest.h>

namespace {

TEST(UnacceptedBitmap, SearchesFindTheLowestMatchBelowTheLimit) {
    uint64_t bm[3] = {0x8000000000000010ull, 0, 0x5};
    struct {
        uint64_t limit, start, set, zero;
    } cases[] = {
        {192, 0, 4, 0},       {192, 4, 4, 5},
        {192, 5, 63, 5},      {192, 64, 128, 64}, // the empty middle word is skipped
        {192, 129, 130, 129},                     // bit 130 of word 2
        {192, 131, 192, 131},                     // no set bit left
        {130, 129, 130, 129},                     // bit 130 lies at the limit
        {4, 0, 4, 0},                             // capped at a limit inside a word
        {64, 63, 63, 64},                         // no clear bit at or above 63 below 64
        {192, 192, 192, 192}, {192, 500, 192, 192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " start " << c.start);
        EXPECT_EQ(find_next_set_bit(bm, c.limit, c.start), c.set);
        EXPECT_EQ(find_next_zero_bit(bm, c.limit, c.start), c.zero);
    }
    uint64_t ones[2] = {~0ull, ~0ull};
    EXPECT_EQ(find_next_zero_bit(ones, 128, 0), 128u);
    EXPECT_EQ(find_next_zero_bit(ones, 100, 3), 100u);
}

TEST(UnacceptedBitmap, SearchFromTheLimitReadsNothing) {
    EXPECT_EQ(find_next_set_bit(nullptr, 64, 64), 64u);
    EXPECT_EQ(find_next_zero_bit(nullptr, 0, 0), 0u);
    // A limit inside a word: the word holding it is not read either.
    EXPECT_EQ(find_next_set_bit(nullptr, 4, 4), 4u);
    EXPECT_EQ(find_next_zero_bit(nullptr, 130, 130), 130u);
}

TEST(UnacceptedBitmap, ClearTouchesExactlyTheRange) {
    struct {
        uint32_t first, count;
        uint64_t w0, w1, w2;
    } cases[] = {
        {60, 10, 0x0fffffffffffffffull, 0xffffffffffffffc0ull, ~0ull},
        {0, 0, ~0ull, ~0ull, ~0ull},
        {0, 64, 0, ~0ull, ~0ull},
        {1, 1, ~0x2ull, ~0ull, ~0ull},
        {32, 160, 0x00000000ffffffffull, 0, 0},
        {63, 66, 0x7fffffffffffffffull, 0, ~0x1ull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " count " << c.count);
        uint64_t bm[3] = {~0ull, ~0ull, ~0ull};
        bitmap_clear_range(bm, c.first, c.count);
        EXPECT_EQ(bm[0], c.w0);
        EXPECT_EQ(bm[1], c.w1);
        EXPECT_EQ(bm[2], c.w2);
    }
}

// An 11-byte bitmap that ends where readable memory ends: its last word is
// short, and touching a byte past it faults.
TEST(UnacceptedBitmap, ShortLastWordStaysInItsBytes) {
    guarded_memory mem(11);
    ASSERT_NE(mem.bytes, nullptr);
    auto *bm = reinterpret_cast<uint64_t *>(mem.bytes);
    mem.bytes[8] = 0x01;  // bit 64
    mem.bytes[10] = 0xf0; // bits 84-87
    EXPECT_EQ(find_next_set_bit(bm, 88, 0), 64u);
    EXPECT_EQ(find_next_set_bit(bm, 88, 65), 84u);
    EXPECT_EQ(find_next_zero_bit(bm, 88, 84), 88u);
    EXPECT_EQ(find_next_set_bit(bm, 84, 65), 84u); // bits 84-87 lie beyond this limit
    bitmap_clear_range(bm, 60, 28);
    EXPECT_EQ(mem.bytes[8], 0);
    EXPECT_EQ(mem.bytes[10], 0);
    EXPECT_EQ(find_next_set_bit(bm, 88, 0), 88u);
}

} // namespace

namespace {

TEST(UnacceptedBitmap, SetTouchesExactlyTheRange) {
    struct {
        uint32_t first, count;
        uint64_t w0, w1, w2;
    } cases[] = {
        {60, 10, 0xf000000000000000ull, 0x3full, 0},
        {0, 0, 0, 0, 0},
        {0, 64, ~0ull, 0, 0},
        {1, 4, 0x1eull, 0, 0},
        {32, 160, 0xffffffff00000000ull, ~0ull, ~0ull},
        {63, 66, 0x8000000000000000ull, ~0ull, 0x1ull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " count " << c.count);
        uint64_t bm[3] = {0, 0, 0};
        bitmap_set_range(bm, c.first, c.count);
        EXPECT_EQ(bm[0], c.w0);
        EXPECT_EQ(bm[1], c.w1);
        EXPECT_EQ(bm[2], c.w2);
    }
}

// Setting the bits of a 1-byte bitmap writes that byte and no other.
TEST(UnacceptedBitmap, SetStaysInAShortBitmap) {
    guarded_memory mem(1);
    ASSERT_NE(mem.bytes, nullptr);
    auto *bm = reinterpret_cast<uint64_t *>(mem.bytes);
    bitmap_set_range(bm, 1, 4);
    bitmap_set_range(bm, 7, 1);
    EXPECT_EQ(mem.bytes[0], 0x9e);
}

} // namespace
