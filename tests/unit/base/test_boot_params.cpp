// Tests of the boot parameter record's layout and of scrub_boot_params.
#include "boot/boot_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The ranges a scrub keeps, in their published order.
const boot_params_range kept[] = {
    {0x000, 0x40}, {0x040, 0x14}, {0x058, 0x8},   {0x060, 0x10},  {0x080, 0x10},
    {0x090, 0x10}, {0x0a0, 0x10}, {0x0b0, 0x10},  {0x1c0, 0x20},  {0x1e0, 0x4},
    {0x1e4, 0x4},  {0x1e8, 0x1},  {0x1e9, 0x1},   {0x1ea, 0x1},   {0x290, 0x40},
    {0x1ec, 0x1},  {0x1f1, 0x7b}, {0x2d0, 0xa00}, {0xd00, 0x1ec}, {0x13c, 0x4},
};

// The ranges are half-open and the table is not sorted, so the search goes on until a range
// matches. {0x040, 0x14} covers 0x040 to 0x053; 0x054 to 0x057 match no entry and give false, and
// 0x058 starts the next range.
bool is_kept(size_t offset) {
    for (const boot_params_range &r : kept) {
        if (offset >= r.offset && offset < r.offset + r.length)
            return true;
    }
    return false;
}

// Every byte nonzero, and different from its neighbours.
void fill_pattern(boot_params &bp, uint8_t sentinel) {
    auto *b = reinterpret_cast<uint8_t *>(&bp);
    for (size_t i = 0; i < sizeof bp; i++)
        b[i] = static_cast<uint8_t>(i * 7 % 255 + 1);
    // Written after the loop, which covers this field too and would otherwise overwrite the value
    // the test asked for.
    bp.sentinel = sentinel;
}

std::vector<uint8_t> bytes_of(const boot_params &bp) {
    auto *b = reinterpret_cast<const uint8_t *>(&bp);
    return std::vector<uint8_t>(b, b + sizeof bp);
}

TEST(BootParamsKeepList, MatchesPublishedRanges) {
    // The lengths are compared first and fatally, since the loop indexes both tables with one
    // count.
    ASSERT_EQ(BOOT_PARAMS_KEEP_COUNT, std::size(kept));
    for (unsigned i = 0; i < BOOT_PARAMS_KEEP_COUNT; i++) {
        EXPECT_EQ(boot_params_keep_list[i].offset, kept[i].offset) << "entry " << i;
        EXPECT_EQ(boot_params_keep_list[i].length, kept[i].length) << "entry " << i;
    }
}

TEST(ScrubBootParams, ZeroSentinelLeavesRecordAlone) {
    static boot_params bp;
    fill_pattern(bp, 0);
    std::vector<uint8_t> before = bytes_of(bp);
    scrub_boot_params(&bp);
    scrub_boot_params(&bp);
    EXPECT_EQ(bytes_of(bp), before);
}

TEST(ScrubBootParams, NonzeroSentinelKeepsOnlyTheListedRanges) {
    // Two nonzero values, so that a scrub reacting only to 0xff would fail.
    for (uint8_t sentinel : {0xff, 0x01}) {
        SCOPED_TRACE(sentinel);
        static boot_params bp;
        fill_pattern(bp, sentinel);
        // These three fields lie outside the kept ranges, so the nonzero values set here must read
        // back as zero after the scrub.
        bp.acpi_rsdp_addr = 0x12345678;
        bp.ext_cmd_line_ptr = 1;
        bp.kbd_status = 0x20;
        // Taken after the named fields are set, so that the snapshot holds the bytes the scrub
        // starts from.
        std::vector<uint8_t> before = bytes_of(bp);

        scrub_boot_params(&bp);
        std::vector<uint8_t> after = bytes_of(bp);
        for (size_t i = 0; i < sizeof bp; i++) {
            if (is_kept(i))
                ASSERT_EQ(after[i], before[i]) << "kept byte changed at " << std::hex << i;
            else
                ASSERT_EQ(after[i], 0) << "byte not cleared at " << std::hex << i;
        }
        EXPECT_EQ(bp.sentinel, 0);
        EXPECT_EQ(bp.acpi_rsdp_addr, 0u);
        EXPECT_EQ(bp.ext_cmd_line_ptr, 0u);
        EXPECT_EQ(bp.kbd_status, 0);

        // The record is clean now: a second scrub changes nothing.
        scrub_boot_params(&bp);
        EXPECT_EQ(bytes_of(bp), after);
    }
}

} // namespace
