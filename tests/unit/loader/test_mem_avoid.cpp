// Tests of the ranges placement keeps clear and the options that restrict it.
#include "loader/placement.h"
#include "tests/unit/loader/loader_test_env.h"

#include <vector>

namespace {

constexpr uint64_t CMDLINE = 0x3000000;
constexpr uint64_t NODES = 0x5000000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

struct MemAvoid : ::testing::Test {
    // The record is a fixture member here and starts zeroed, so it has no command line, ramdisk or
    // setup_data until a test sets them.
    boot_params bp{};
    void SetUp() override {
        reset_loader_test_env();
        // placement is a global that scans and reservations add to, so it is cleared before each
        // test. The limit of 1 << 46 is the starting value that options may lower.
        placement = {};
        placement.placement_limit = 1ull << 46;
        active_boot_params = &bp;
        phys_fake_alloc(NODES, 0x10000);
    }
    void scan(const std::string &cmdline) {
        set_command_line(bp, CMDLINE, cmdline);
        scan_placement_options(CMDLINE);
    }
};

TEST_F(MemAvoid, LoaderRanges) {
    bp.hdr.init_size = 0x37ed000;
    bp.hdr.ramdisk_image = 0x7f000000;
    // The ext fields hold the upper 32 bits: 1 above 0x7f000000 gives the address 0x17f000000.
    bp.ext_ramdisk_image = 1;
    bp.hdr.ramdisk_size = 0x200000;
    bp.ext_ramdisk_size = 0;
    set_command_line(bp, CMDLINE, "console=ttyS0 nokaslr");
    reserve_loader_ranges(0x3c17000 + 0x2cc, 0x1000000);
    const mem_range *r = placement.reserved_ranges;
    EXPECT_EQ(r[AVOID_IMAGE].start, 0x3c172ccu);
    // The range starts at the first argument but ends at the output address plus init_size:
    // 0x1000000 + 0x37ed000 = 0x47ed000, which leaves 0xbd5d34 bytes from 0x3c172cc.
    EXPECT_EQ(r[AVOID_IMAGE].size, 0x1000000u + 0x37ed000 - 0x3c172cc);
    EXPECT_EQ(r[AVOID_INITRD].start, 0x17f000000u);
    EXPECT_EQ(r[AVOID_INITRD].size, 0x200000u);
    EXPECT_EQ(r[AVOID_COMMAND_LINE].start, CMDLINE);
    // The 21 characters and the terminating zero.
    EXPECT_EQ(r[AVOID_COMMAND_LINE].size, 22u);
    EXPECT_EQ(r[AVOID_BOOT_PARAMS].start, (uint64_t)&bp);
    EXPECT_EQ(r[AVOID_BOOT_PARAMS].size, 4096u);
}

TEST_F(MemAvoid, CommandLineRangeLength) {
    reserve_loader_ranges(0, 0);
    EXPECT_EQ(placement.reserved_ranges[AVOID_COMMAND_LINE].size, 0u) << "no command line";
    set_command_line(bp, CMDLINE, std::string(3000, 'x'));
    reserve_loader_ranges(0, 0);
    // A longer text is cut off at 2048 bytes, so the reserved size does not grow with it.
    EXPECT_EQ(placement.reserved_ranges[AVOID_COMMAND_LINE].size, 2048u);
}

// One command line and the state expected after scanning it. The regions are listed in the order
// in which they fill the slots from AVOID_MEMMAP_FIRST.
struct scan_case {
    const char *cmdline;
    uint64_t limit;
    std::vector<mem_range> regions;
    bool too_many;
    bool gigantic;
    uint64_t pages_left;
};

TEST_F(MemAvoid, OptionScan) {
    const uint64_t L = 1ull << 46;
    // A size followed by #, $ or ! and an address reserves a range, @ is ignored, and a size
    // without a usable address lowers the limit. There are four slots: once they are full, a
    // further memmap entry sets memmap_too_many and has no other effect, even when it is a plain
    // limit. A bad or zero mem= ends the whole scan, but mem=nopentium is passed over. hugepages=
    // counts only after hugepagesz=1G.
    const scan_case cases[] = {
        {"memmap=64M#0x10000000", L, {{0x10000000, 64 * MiB}}, false, false, 0},
        {"memmap=512M", 512 * MiB, {}, false, false, 0},
        {"memmap=1G@0", L, {}, false, false, 0},
        {"memmap=64M$0x10000000,32M!0x20000000,16M#0x30000000,8M#0x40000000",
         L,
         {{0x10000000, 64 * MiB},
          {0x20000000, 32 * MiB},
          {0x30000000, 16 * MiB},
          {0x40000000, 8 * MiB}},
         false,
         false,
         0},
        {"memmap=1M#0x1000000,1M#0x2000000,1M#0x3000000,1M#0x4000000,1M#0x5000000",
         L,
         {{0x1000000, MiB}, {0x2000000, MiB}, {0x3000000, MiB}, {0x4000000, MiB}},
         true,
         false,
         0},
        {"memmap=1M#0x1000000,1M#0x2000000,1M#0x3000000,1M#0x4000000 memmap=1G",
         L,
         {{0x1000000, MiB}, {0x2000000, MiB}, {0x3000000, MiB}, {0x4000000, MiB}},
         true,
         false,
         0},
        {"memmap=exactmap,64M#0x10000000", L, {}, false, false, 0},
        {"memmap=64M#0x10000000,exactmap,32M#0x20000000",
         L,
         {{0x10000000, 64 * MiB}},
         false,
         false,
         0},
        {"memmap=64M#0", 64 * MiB, {}, false, false, 0},
        {"memmap=junk,64M#0x10000000", L, {}, false, false, 0},
        // A suffix without digits is no size: the option ends there.
        {"memmap=k,64M#0x10000000", L, {}, false, false, 0},
        {"memmap=K#0x10000000,K#0x20000000,K#0x30000000,K#0x40000000,1M#0x50000000",
         L,
         {},
         false,
         false,
         0},
        {"memmap=64M#0x10000000,M#0x20000000", L, {{0x10000000, 64 * MiB}}, false, false, 0},
        {"memmap=64M#k", 64 * MiB, {}, false, false, 0},
        {"memmap=2G,1G", GiB, {}, false, false, 0},
        // A size of 0 is no limit, not a limit of 0.
        {"memmap=0", L, {}, false, false, 0},
        {"memmap=0,1G", GiB, {}, false, false, 0},
        {"mem=0 memmap=64M#0x10000000", L, {}, false, false, 0},
        {"mem=junk memmap=64M#0x10000000", L, {}, false, false, 0},
        {"mem=1G memmap=64M#0x10000000", GiB, {{0x10000000, 64 * MiB}}, false, false, 0},
        {"mem=nopentium mem=2G", 2 * GiB, {}, false, false, 0},
        {"mem=4G mem=8G", 4 * GiB, {}, false, false, 0},
        {"hugepagesz=1G hugepages=2", L, {}, false, true, 2},
        {"hugepages=2 hugepagesz=1G", L, {}, false, true, 0},
        {"hugepagesz=1G hugepages=2 hugepages=0x5", L, {}, false, true, 5},
        {"hugepagesz=1G hugepagesz=2M hugepages=4", L, {}, false, false, 0},
        {"hugepagesz=1G default_hugepagesz=2M hugepages=3", L, {}, false, true, 3},
        {"-- memmap=64M#0x10000000", L, {}, false, false, 0},
        {"--=x memmap=64M#0x10000000", L, {{0x10000000, 64 * MiB}}, false, false, 0},
        {"memmap mem hugepagesz=1G hugepages", L, {}, false, true, 0},
        {"  console=ttyS0,115200   memmap=64M#0x10000000  ",
         L,
         {{0x10000000, 64 * MiB}},
         false,
         false,
         0},
        {"", L, {}, false, false, 0},
    };
    for (auto &c : cases) {
        // Scans add to placement, so each row needs the fixture reset by hand. Otherwise regions
        // and limits of the row before would remain.
        SetUp();
        scan(c.cmdline);
        const placement_state &st = placement;
        EXPECT_EQ(st.placement_limit, c.limit) << c.cmdline;
        ASSERT_EQ(st.memmap_region_count, (int)c.regions.size()) << c.cmdline;
        for (size_t i = 0; i < c.regions.size(); i++) {
            EXPECT_EQ(st.reserved_ranges[AVOID_MEMMAP_FIRST + i].start, c.regions[i].start)
                << c.cmdline;
            EXPECT_EQ(st.reserved_ranges[AVOID_MEMMAP_FIRST + i].size, c.regions[i].size)
                << c.cmdline;
        }
        EXPECT_EQ(st.memmap_too_many, c.too_many) << c.cmdline;
        EXPECT_EQ(st.gigantic_page_size_set, c.gigantic) << c.cmdline;
        EXPECT_EQ(st.gigantic_pages_left, c.pages_left) << c.cmdline;
        // The heap must be empty again after each row, including those where the scan stops early
        // at a bad value or at "--".
        EXPECT_EQ(boot_heap_live(), 0) << c.cmdline;
    }
}

TEST_F(MemAvoid, ScanWorksOnACopy) {
    const std::string text = "memmap=64M#0x10000000 mem=1G";
    scan(text);
    // The length includes the terminating zero, so splitting the text into options must not have
    // altered any byte of the original.
    EXPECT_EQ(std::string(static_cast<const char *>(phys_ptr(CMDLINE, text.size() + 1))), text);
}

TEST_F(MemAvoid, RepeatedGigantic) {
    scan("hugepagesz=1G hugepagesz=1G");
    EXPECT_EQ(console_text(), "\n\nRepeatedly set hugeTLB page size of 1G!\n\n\n");
}

TEST_F(MemAvoid, NoHeapForTheCopyStops) {
    // With the heap failing, no copy can be made, and the scan must stop with an error before it
    // looks at an option.
    boot_heap_fail(true);
    EXPECT_FATAL(scan("mem=1G"), "Failed to allocate space for tmp_cmdline");
}

TEST_F(MemAvoid, LowestOverlapAmongReservedRanges) {
    mem_range *r = placement.reserved_ranges;
    // Slot order differs from address order, so the search has to compare all entries and cannot
    // stop at its first hit.
    r[0] = {0x9000000, 0x1000000};
    r[1] = {0x6000000, 0x100000};
    r[4] = {0x6000000, 0x800000};  // same start as entry 1: entry 1 stays
    r[5] = {0x5000000, 0};         // empty: covers nothing
    r[6] = {0x1000000, 0x1000000}; // ends at lo: no overlap
    mem_range found;
    ASSERT_TRUE(lowest_avoided_overlap(0x2000000, 0xa000000, &found));
    EXPECT_EQ(found.start, 0x6000000u);
    EXPECT_EQ(found.size, 0x100000u);
    // Entry 0 ends at exactly 0xa000000, where this window begins. Ends are exclusive, so there is
    // no overlap.
    EXPECT_FALSE(lowest_avoided_overlap(0xa000000, 0xb000000, &found));
}

TEST_F(MemAvoid, SetupDataNodesAndIndirectTargets) {
    struct {
        const char *what;
        uint32_t node_len;
        uint32_t inner_type;
        uint64_t expect_start;
    } cases[] = {
        {"indirect target lies lowest", 24, SETUP_DATA_E820_EXTENSION | SETUP_DATA_INDIRECT,
         0x3000000},
        {"indirect to indirect is not followed", 24, SETUP_DATA_INDIRECT, NODES},
        {"node too short for its record", 16, SETUP_DATA_E820_EXTENSION | SETUP_DATA_INDIRECT,
         NODES},
    };
    for (auto &c : cases) {
        setup_data *n = put_setup_data(NODES, NODES + 0x1000, SETUP_DATA_INDIRECT, c.node_len);
        setup_indirect ind{c.inner_type, 0, 0x100000, 0x3000000};
        // The full record is copied even when the node declares 16 bytes, so the declared length
        // is the only thing that can rule it out.
        std::memcpy(n->data, &ind, sizeof(ind));
        put_setup_data(NODES + 0x1000, 0, SETUP_DATA_PCI_ROM, 0x100);
        bp.hdr.setup_data = NODES;
        mem_range found;
        ASSERT_TRUE(lowest_avoided_overlap(0x2000000, 0x10000000, &found)) << c.what;
        EXPECT_EQ(found.start, c.expect_start) << c.what;
        if (c.expect_start == NODES) {
            // A node's range is its 16-byte header plus the payload, so 24 bytes of data reserve
            // 40.
            EXPECT_EQ(found.size, 16u + c.node_len) << c.what;
        }
        // The second node is seen past the first.
        ASSERT_TRUE(lowest_avoided_overlap(NODES + 0x800, 0x10000000, &found)) << c.what;
        EXPECT_EQ(found.start, NODES + 0x1000) << c.what;
        EXPECT_EQ(found.size, 16u + 0x100) << c.what;
    }
}

TEST_F(MemAvoid, CyclicSetupDataChainIsBounded) {
    put_setup_data(NODES, NODES + 0x100, SETUP_DATA_PCI_ROM, 0x10);
    put_setup_data(NODES + 0x100, NODES, SETUP_DATA_PCI_ROM, 0x10);
    bp.hdr.setup_data = NODES;
    mem_range found;
    // The lowest overlap can be reported only after the whole chain has been looked at, so this
    // returns only if the walk gives up on the loop.
    ASSERT_TRUE(lowest_avoided_overlap(0, 0x10000000, &found));
    EXPECT_EQ(found.start, NODES);
}

} // namespace
