// The image's memory routines, linked under a loader_ prefix (see
// loader/CMakeLists.txt) so that the test program keeps the C library's.
#include "tests/unit/fakes/print_warning_fake.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
void *loader_memcpy(void *dest, const void *src, size_t n);
void *loader_memmove(void *dest, const void *src, size_t n);
void *loader_memset(void *dest, int c, size_t n);
int loader_strcmp(const char *a, const char *b);
int loader_strncmp(const char *a, const char *b, size_t n);
size_t loader_strlen(const char *s);
size_t loader_strnlen(const char *s, size_t max);
char *loader_strstr(const char *haystack, const char *needle);
char *loader_strchr(const char *s, int c);
int loader_bytes_differ(const void *a, const void *b, size_t n);
}

namespace {

// Compared word for word with the recorded message, so a change of the warning's wording has to be
// made here as well.
const char OVERLAP_WARNING[] = "Avoiding potentially unsafe overlapping memcpy()!";

// The step of 13 shares no factor with 256, so values repeat only after 256 bytes. Seed 1 gives 1,
// 14, 27 and so on, and a copy shifted by a few bytes shows up as a mismatch.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

class MemcpyTest : public ::testing::Test {
  protected:
    // Warnings are recorded globally; the reset lets each test count from zero.
    void SetUp() override { print_warning_fake_reset(); }
};

TEST_F(MemcpyTest, DisjointCopiesOfEverySizeAndAlignment) {
    // Sizes sit on both sides of 8 and 16, where a copy by words would switch to single bytes, and
    // 4097 leaves one byte after many full words.
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 100, 4097}) {
        for (size_t dst_off = 0; dst_off < 8; dst_off++) {
            for (size_t src_off : {0, 3}) {
                std::vector<uint8_t> src = pattern(n + 16, 1);
                // The 16 spare bytes exceed the largest offset, 7, so at least 9 bytes of 0xee
                // follow the copy. Comparing whole buffers then catches a write before or after
                // the range.
                std::vector<uint8_t> dst(n + 16, 0xee);
                std::vector<uint8_t> want = dst;
                std::memcpy(want.data() + dst_off, src.data() + src_off, n);
                EXPECT_EQ(loader_memcpy(dst.data() + dst_off, src.data() + src_off, n),
                          dst.data() + dst_off);
                ASSERT_EQ(dst, want) << "n " << n << " dst+" << dst_off << " src+" << src_off;
            }
        }
    }
    // Source and destination are separate buffers throughout the sweep, so not one of these copies
    // may warn.
    EXPECT_TRUE(print_warning_fake_messages().empty());
}

TEST_F(MemcpyTest, ForwardOverlapWarnsOnceAndCopiesCorrectly) {
    struct {
        // Smaller than n in every row, so the destination starts inside the source. With {15, 16}
        // the two ranges share a single byte.
        size_t dest_ahead; // dest - src
        size_t n;
    } cases[] = {{1, 2}, {1, 64}, {3, 100}, {8, 9}, {15, 16}, {99, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "dest = src + " << c.dest_ahead << ", n " << c.n);
        // Each case must produce exactly one warning, so those of the previous case are dropped
        // first.
        print_warning_fake_reset();
        std::vector<uint8_t> buf = pattern(c.n + c.dest_ahead + 8, 5);
        std::vector<uint8_t> want = buf;
        // The expected bytes come from memmove, which is defined for overlap. A plain ascending
        // copy with dest = src + 1 would smear the first byte over the whole range.
        std::memmove(want.data() + c.dest_ahead, want.data(), c.n);
        EXPECT_EQ(loader_memcpy(buf.data() + c.dest_ahead, buf.data(), c.n),
                  buf.data() + c.dest_ahead);
        EXPECT_EQ(buf, want);
        ASSERT_EQ(print_warning_fake_messages().size(), 1u);
        EXPECT_EQ(print_warning_fake_messages()[0], OVERLAP_WARNING);
    }
}

TEST_F(MemcpyTest, NoWarningWithoutForwardOverlap) {
    struct {
        // Signed, since the destination may lie below the source. The boundary is {16, 16}: the
        // destination begins at the first byte past the source, so nothing overlaps.
        ptrdiff_t dest_minus_src;
        size_t n;
    } cases[] = {
        {0, 16},   // same range
        {-1, 64},  // destination below the source
        {-8, 100}, //
        {16, 16},  // destination right after the source
        {1, 0},    // nothing to copy
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "dest - src " << c.dest_minus_src << ", n " << c.n);
        std::vector<uint8_t> buf = pattern(256, 9);
        std::vector<uint8_t> want = buf;
        // Starting 64 bytes in leaves room on both sides: the lowest destination is index 56, and
        // the furthest byte read is index 163 of 256.
        uint8_t *src = buf.data() + 64;
        uint8_t *dst = src + c.dest_minus_src;
        std::memmove(want.data() + 64 + c.dest_minus_src, want.data() + 64, c.n);
        EXPECT_EQ(loader_memcpy(dst, src, c.n), dst);
        EXPECT_EQ(buf, want);
    }
    EXPECT_TRUE(print_warning_fake_messages().empty());
}

TEST(Memmove, OverlapsInBothDirections) {
    for (size_t n : {0, 1, 5, 8, 9, 16, 23, 64, 300}) {
        // The shifts cover both directions, equal pointers, and distances below, at and above 8
        // and 16. The source starts at index 24, so the destination begins between 7 and 41 and
        // ends within the n + 64 bytes.
        for (int shift = -17; shift <= 17; shift++) {
            std::vector<uint8_t> buf = pattern(n + 64, 3);
            std::vector<uint8_t> want = buf;
            std::memmove(want.data() + 24 + shift, want.data() + 24, n);
            EXPECT_EQ(loader_memmove(buf.data() + 24 + shift, buf.data() + 24, n),
                      buf.data() + 24 + shift);
            ASSERT_EQ(buf, want) << "n " << n << " shift " << shift;
        }
    }
}

TEST(Memset, FillsExactlyTheRange) {
    for (size_t n : {0, 1, 7, 8, 9, 33, 4096}) {
        for (size_t off = 0; off < 8; off++) {
            // The fill value is cut to its low byte, so 0x1ff and -1 both store 0xff. None of the
            // values equals the 0x11 background, so a byte left out is noticed.
            for (int c : {0, 0xa5, 0x1ff, -1}) {
                std::vector<uint8_t> buf(n + 16, 0x11);
                std::vector<uint8_t> want = buf;
                std::memset(want.data() + off, c, n);
                EXPECT_EQ(loader_memset(buf.data() + off, c, n), buf.data() + off);
                ASSERT_EQ(buf, want) << "n " << n << " off " << off << " c " << c;
            }
        }
    }
}

// Expects exactly -1, 0 or 1, which is stricter than the C standard, where only the sign counts.
// The "\x80" row needs bytes compared as unsigned: as signed chars, 0x80 would be -128 and sort
// below 0x01. In the last row both strings end at the inner NUL, so the differing bytes after it
// are not seen.
TEST(StringCompare, Table) {
    struct {
        const char *a, *b;
        size_t n;
        int cmp;  // strcmp
        int ncmp; // strncmp with n
    } cases[] = {
        {"", "", 5, 0, 0},        {"abc", "abc", 3, 0, 0},
        {"abc", "abd", 2, -1, 0}, {"abd", "abc", 3, 1, 1},
        {"ab", "abc", 3, -1, -1}, {"abc", "ab", 2, 1, 0},
        {"abc", "ab", 3, 1, 1},   {"\x80", "\x01", 1, 1, 1},
        {"a", "z", 0, -1, 0},     {"same\0x", "same\0y", 10, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " n " << c.n);
        EXPECT_EQ(loader_strcmp(c.a, c.b), c.cmp);
        EXPECT_EQ(loader_strncmp(c.a, c.b, c.n), c.ncmp);
    }
}

TEST(StringLength, Table) {
    EXPECT_EQ(loader_strlen(""), 0u);
    EXPECT_EQ(loader_strlen("console=ttyS0"), 13u);
    std::string long_text(5000, 'x');
    EXPECT_EQ(loader_strlen(long_text.c_str()), 5000u);
    EXPECT_EQ(loader_strnlen("abc", 0), 0u);
    EXPECT_EQ(loader_strnlen("abc", 2), 2u);
    EXPECT_EQ(loader_strnlen("abc", 3), 3u);
    EXPECT_EQ(loader_strnlen("abc", 100), 3u);
    // strnlen reads no further than its bound: no NUL here.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The bound equals the array size, so the result must come from the bound and not from a
    // terminator.
    EXPECT_EQ(loader_strnlen(unterminated, sizeof unterminated), 4u);
}

TEST(Strstr, Table) {
    struct {
        const char *haystack, *needle;
        // Offset of the first match. In "aaab" the attempt at 0 fails on its third character, and
        // the search must resume at 1, not behind the characters already matched, to find "aab".
        // An empty needle matches at 0, even in an empty haystack.
        ptrdiff_t at; // -1: not found
    } cases[] = {
        {"hugepagesz", "hugepages", 0},
        {"xhugepages", "hugepages", 1},
        {"hugepage", "hugepages", -1},
        {"aaab", "aab", 1},
        {"abc", "", 0},
        {"", "", 0},
        {"", "a", -1},
        {"abc", "c", 2},
        {"abc", "abcd", -1},
    };
    for (const auto &c : cases) {
        char *got = loader_strstr(c.haystack, c.needle);
        if (c.at < 0)
            EXPECT_EQ(got, nullptr) << c.haystack << " / " << c.needle;
        else
            EXPECT_EQ(got, c.haystack + c.at) << c.haystack << " / " << c.needle;
    }
}

TEST(Strchr, Table) {
    // The byte 0xe9 is negative where char is signed, yet it must be found when passed as the int
    // 0xe9, so both sides have to be compared in the same type. Of the two '=' signs the first, at
    // index 1, is the one returned.
    const char text[] = "a=b=\xe9";
    EXPECT_EQ(loader_strchr(text, '='), text + 1);
    EXPECT_EQ(loader_strchr(text, 'a'), text);
    EXPECT_EQ(loader_strchr(text, 0xe9), text + 4);
    EXPECT_EQ(loader_strchr(text, 'z'), nullptr);
    // The terminating NUL is never found.
    EXPECT_EQ(loader_strchr(text, '\0'), nullptr);
    EXPECT_EQ(loader_strchr("", '\0'), nullptr);
}

// The result is 1 for a difference in either direction, unlike memcmp, whose sign gives an order.
// Index 8 is the only difference, so length 8 gives 0 and length 9 gives 1.
TEST(BytesDiffer, Table) {
    const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    EXPECT_EQ(loader_bytes_differ(a, b, 8), 0);
    EXPECT_EQ(loader_bytes_differ(a, b, 9), 1);
    EXPECT_EQ(loader_bytes_differ(b, a, 9), 1);
    EXPECT_EQ(loader_bytes_differ(a, b, 0), 0);
    // The widest byte difference, 255 in either direction, must also come back as plain 1.
    const uint8_t big[] = {0xff};
    const uint8_t small[] = {0x00};
    EXPECT_EQ(loader_bytes_differ(big, small, 1), 1);
    EXPECT_EQ(loader_bytes_differ(small, big, 1), 1);
}

} // namespace
