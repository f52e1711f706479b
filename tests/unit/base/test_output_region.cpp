// Whether the start-up code's output region is RAM by the e820 table
// (base/output_region.cpp), and the output address it is asked for.
#include "base/output_region.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t MiB = 0x100000;
constexpr uint64_t OUTPUT = 16 * MiB;
constexpr uint32_t INIT_SIZE = 0xa3000; // the sample image's
constexpr uint64_t END = OUTPUT + INIT_SIZE;
constexpr uint64_t TOP = ~uint64_t(0);

struct region_case {
    const char *what;
    uint64_t output;
    bool ram;
    std::vector<boot_e820_entry> map;
};

TEST(OutputRegion, CoveredOnlyByRamEntries) {
    const region_case cases[] = {
        {"one entry holds it", OUTPUT, true, {{0, 0x9fc00, 1}, {MiB, 511 * MiB, 1}}},
        {"-m 16M: RAM ends below the output",
         OUTPUT,
         false,
         {{0, 0x9fc00, 1}, {MiB, 15 * MiB - 0x20000, 1}}},
        {"RAM ends one byte short", OUTPUT, false, {{MiB, END - MiB - 1, 1}}},
        {"RAM ends at the region's end", OUTPUT, true, {{MiB, END - MiB, 1}}},
        {"RAM starts one byte late", OUTPUT, false, {{OUTPUT + 1, 64 * MiB, 1}}},
        {"split in two, listed top first",
         OUTPUT,
         true,
         {{OUTPUT + 0x50000, MiB, 1}, {MiB, 15 * MiB + 0x50000, 1}}},
        {"overlapping entries", OUTPUT, true, {{10 * MiB, 30 * MiB, 1}, {MiB, 19 * MiB, 1}}},
        {"a hole inside the region",
         OUTPUT,
         false,
         {{MiB, 15 * MiB + 0x10000, 1}, {OUTPUT + 0x20000, 64 * MiB, 1}}},
        {"the hole is reserved memory",
         OUTPUT,
         false,
         {{MiB, 15 * MiB + 0x10000, 1},
          {OUTPUT + 0x10000, 0x10000, 2},
          {OUTPUT + 0x20000, 64 * MiB, 1}}},
        {"the region lies in reserved memory", OUTPUT, false, {{0, 64 * MiB, 2}}},
        {"above 4 GiB", 0x140000000, true, {{0, 0x9fc00, 1}, {0x100000000, 0x100000000, 1}}},
        {"an entry up to the top of the address space", OUTPUT, true, {{MiB, TOP - MiB + 1, 1}}},
        {"an entry whose end wraps", OUTPUT, true, {{MiB, TOP, 1}}},
    };
    for (const auto &c : cases) {
        boot_params bp{};
        bp.hdr.init_size = INIT_SIZE;
        bp.e820_entries = static_cast<uint8_t>(c.map.size());
        for (size_t i = 0; i < c.map.size(); ++i)
            bp.e820_table[i] = c.map[i];
        EXPECT_EQ(output_region_is_ram(&bp, c.output), c.ram) << c.what;
    }
}

// A record without a table cannot tell: the boot goes on as it would have.
TEST(OutputRegion, NoMapRefusesNothing) {
    boot_params bp{};
    bp.hdr.init_size = INIT_SIZE;
    bp.e820_table[0] = {0, MiB, 2}; // beyond the count: not read
    EXPECT_TRUE(output_region_is_ram(&bp, OUTPUT));
}

// Entries past the count, and past the table when the count is too large,
// are not read.
TEST(OutputRegion, OnlyCountedEntriesAreRead) {
    boot_params bp{};
    bp.hdr.init_size = INIT_SIZE;
    bp.e820_entries = 1;
    bp.e820_table[0] = {MiB, MiB, 1};
    bp.e820_table[1] = {MiB, 64 * MiB, 1};
    EXPECT_FALSE(output_region_is_ram(&bp, OUTPUT));

    bp.e820_entries = 255;
    for (unsigned i = 0; i < E820_MAX_ENTRIES_ZEROPAGE; ++i)
        bp.e820_table[i] = {MiB, MiB, 1};
    // The bytes after the table, read as an entry, would be RAM over it all.
    const boot_e820_entry beyond = {0, 64 * MiB, 1};
    static_assert(offsetof(boot_params, _pad8) ==
                  offsetof(boot_params, e820_table) + sizeof bp.e820_table);
    std::memcpy(bp._pad8, &beyond, sizeof beyond);
    EXPECT_FALSE(output_region_is_ram(&bp, OUTPUT));
}

TEST(OutputRegion, OutputForLoad) {
    struct {
        uint64_t load;
        uint32_t alignment;
        uint64_t output;
    } cases[] = {
        {0x100000, 0x200000, OUTPUT},        // below the core's link address
        {0x5000000, 0x200000, 0x5000000},    // aligned already
        {0x5000001, 0x200000, 0x5200000},    // rounded up
        {0x1001000, 0x1000, 0x1001000},      // a 4 KiB alignment
        {0x100000000, 0x200000, 0x100000000} // above 4 GiB
    };
    for (const auto &c : cases)
        EXPECT_EQ(output_for_load(c.load, c.alignment), c.output) << std::hex << c.load;
}

TEST(OutputRegion, MessageBoundsInMib) {
    boot_params bp{};
    bp.hdr.init_size = INIT_SIZE;
    output_region_mib mib = output_region_in_mib(&bp, OUTPUT);
    EXPECT_EQ(mib.first, 16u);
    EXPECT_EQ(mib.end, 17u);      // rounded up
    bp.hdr.init_size = 0x1a4c000; // the kernel-scale image's
    mib = output_region_in_mib(&bp, OUTPUT + MiB);
    EXPECT_EQ(mib.first, 17u);
    EXPECT_EQ(mib.end, 44u);
    bp.hdr.init_size = 2 * MiB; // ends on a MiB boundary
    EXPECT_EQ(output_region_in_mib(&bp, OUTPUT).end, 18u);
}

} // namespace
