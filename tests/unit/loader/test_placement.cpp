// Tests of randomised placement (loader/placement.cpp): slots, walks and the pick.
#include "loader/ident_map.h"
#include "loader/placement.h"
#include "tests/unit/loader/loader_test_env.h"

#include <vector>

// Declared outside the anonymous namespace: std::vector's comparison finds it by argument type,
// and that lookup would not see it in there.
static bool operator==(const slot_run &a, const slot_run &b) {
    return a.start == b.start && a.slots == b.slots;
}
// Prints the start in hex and puts the stream back to decimal for the count and whatever follows.
static std::ostream &operator<<(std::ostream &os, const slot_run &r) {
    return os << "{" << std::hex << r.start << ", " << std::dec << r.slots << "}";
}

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t CMDLINE = 0x3000000;
constexpr uint64_t EFI_MAP = 0x4000000;

struct Placement : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        reset_loader_test_env();
        placement = {};
        placement.placement_limit = 1ull << 46;
        five_level_paging = 0;
        active_boot_params = &bp;
    }
    // Overwrites the first entries and the count. Older entries beyond the count stay in the table
    // but are not part of the map.
    void e820(std::vector<boot_e820_entry> entries) {
        bp.e820_entries = (uint8_t)entries.size();
        for (size_t i = 0; i < entries.size(); i++)
            bp.e820_table[i] = entries[i];
    }
    std::vector<slot_run> runs() const {
        return {placement.slot_runs, placement.slot_runs + placement.slot_run_count};
    }
};

// Number of 2 MiB-spaced starts at which the image still fits: 1008 MiB with a 64 MiB image gives
// 944 / 2 + 1 = 473. len must be at least image, since the subtraction is unsigned.
uint64_t slots_for(uint64_t len, uint64_t image) {
    return (len - image) / (2 * MiB) + 1;
}

// Whole aligned GiB are left for huge pages first, and what remains before and after them becomes
// slots. For [512 MiB, 3 GiB) with one page, the GiB at 1 GiB is skipped; the head gives 129 slots
// and the tail 385. A region starting 2 MiB past a GiB boundary and 1 GiB long contains no aligned
// GiB, so it is recorded whole and the count stays at 5.
TEST_F(Placement, RecordSlotRegionLeavesGigantic) {
    struct {
        const char *what;
        mem_range region;
        uint64_t image;
        uint64_t pages;
        std::vector<slot_run> expect;
        uint64_t pages_after;
    } cases[] = {
        {"no huge pages: whole region",
         {1 * GiB, 4 * GiB},
         2 * GiB,
         0,
         {{1 * GiB, slots_for(4 * GiB, 2 * GiB)}},
         0},
        {"two GiB skipped, no head, tail kept", {1 * GiB, 4 * GiB}, 2 * GiB, 2, {{3 * GiB, 1}}, 0},
        {"head and tail around one GiB",
         {512 * MiB, 2560 * MiB},
         256 * MiB,
         1,
         {{512 * MiB, slots_for(512 * MiB, 256 * MiB)}, {2 * GiB, slots_for(1 * GiB, 256 * MiB)}},
         0},
        {"fewer GiB than asked: all skipped", {1 * GiB, 2 * GiB}, 256 * MiB, 5, {}, 3},
        {"no whole GiB inside",
         {1 * GiB + 2 * MiB, 1 * GiB},
         256 * MiB,
         5,
         {{1 * GiB + 2 * MiB, slots_for(1 * GiB, 256 * MiB)}},
         5},
    };
    for (auto &c : cases) {
        SetUp();
        // Set after SetUp(), which zeroes placement.
        placement.gigantic_pages_left = c.pages;
        record_slot_region(c.region, c.image);
        EXPECT_EQ(runs(), c.expect) << c.what;
        EXPECT_EQ(placement.gigantic_pages_left, c.pages_after) << c.what;
        uint64_t total = 0;
        for (auto &r : c.expect)
            total += r.slots;
        // The total must equal the sum over the runs, because the pick reduces its random number
        // by it and then counts through the runs.
        EXPECT_EQ(placement.slot_total, total) << c.what;
    }
}

// Each gap between avoided ranges is recorded if the image fits, with its start rounded up to 2
// MiB. A range of 3 MiB at 256 MiB ends at 259 MiB, so the second gap starts at 260 MiB and is 764
// MiB long. With ranges at 16 and 60 MiB, the gap from 18 to 60 MiB is too small for 64 MiB and is
// dropped.
TEST_F(Placement, RegionSplitAroundAvoidedRanges) {
    struct {
        const char *what;
        uint64_t start, size, minimum, limit;
        std::vector<mem_range> avoid; // as reserved ranges 0..
        std::vector<slot_run> expect;
    } cases[] = {
        {"free region",
         16 * MiB,
         1008 * MiB,
         16 * MiB,
         1ull << 46,
         {},
         {{16 * MiB, slots_for(1008 * MiB, 64 * MiB)}}},
        {"unaligned start is rounded up",
         17 * MiB,
         1007 * MiB,
         0,
         1ull << 46,
         {},
         {{18 * MiB, slots_for(1006 * MiB, 64 * MiB)}}},
        {"minimum raises the start",
         0,
         1 * GiB,
         512 * MiB,
         1ull << 46,
         {},
         {{512 * MiB, slots_for(512 * MiB, 64 * MiB)}}},
        {"limit cuts the end",
         16 * MiB,
         1008 * MiB,
         0,
         512 * MiB,
         {},
         {{16 * MiB, slots_for(496 * MiB, 64 * MiB)}}},
        {"two gaps around one range",
         16 * MiB,
         1008 * MiB,
         0,
         1ull << 46,
         {{256 * MiB, 3 * MiB}},
         {{16 * MiB, slots_for(240 * MiB, 64 * MiB)}, {260 * MiB, slots_for(764 * MiB, 64 * MiB)}}},
        {"gap too small for the image",
         16 * MiB,
         1008 * MiB,
         0,
         1ull << 46,
         {{60 * MiB, 4 * MiB}, {16 * MiB, 1 * MiB}},
         {{64 * MiB, slots_for(960 * MiB, 64 * MiB)}}},
        {"region smaller than the image", 16 * MiB, 63 * MiB, 0, 1ull << 46, {}, {}},
        {"range reaching to the top of memory",
         16 * MiB,
         1008 * MiB,
         0,
         1ull << 46,
         {{512 * MiB, ~0ull}},
         {{16 * MiB, slots_for(496 * MiB, 64 * MiB)}}},
    };
    for (auto &c : cases) {
        SetUp();
        placement.placement_limit = c.limit;
        // The test can use the first table positions freely: the overlap search goes by address,
        // not by what an index stands for.
        for (size_t i = 0; i < c.avoid.size(); i++)
            placement.reserved_ranges[i] = c.avoid[i];
        collect_slots_in_region(c.start, c.size, c.minimum, 64 * MiB);
        EXPECT_EQ(runs(), c.expect) << c.what;
    }
}

// An indirect node whose target range wraps past the top of the address
// space must still let the walk finish.
TEST_F(Placement, WrappingIndirectRangeEndsTheWalk) {
    // The node itself lies past the region's end, just above 4 GiB, so its target range is what
    // cuts the region.
    constexpr uint64_t HIGH_NODE = 8 * GiB; // outside the region
    phys_fake_alloc(HIGH_NODE, 0x1000);
    setup_data *n = put_setup_data(HIGH_NODE, 0, SETUP_DATA_INDIRECT, sizeof(setup_indirect));
    // The target starts at 512 MiB with a length of 2^64 - 1 - 0x1000, so its computed end wraps
    // to 0x1fffefff, below its own start. Resuming from that end would find the same range again
    // and again.
    setup_indirect ind{SETUP_DATA_E820_EXTENSION | SETUP_DATA_INDIRECT, 0, ~0ull - 0x1000,
                       512 * MiB};
    std::memcpy(n->data, &ind, sizeof(ind));
    bp.hdr.setup_data = HIGH_NODE;
    collect_slots_in_region(16 * MiB, 4 * GiB, 0, 64 * MiB);
    // The part from 16 to 512 MiB is still recorded; nothing above it is.
    std::vector<slot_run> expect = {{16 * MiB, slots_for(496 * MiB, 64 * MiB)}};
    EXPECT_EQ(runs(), expect);
}

TEST_F(Placement, FixedMemoryConfinesSlots) {
    placement.fixed_memory_count = 3;
    fixed_memory_ranges[0] = {1 * GiB, 512 * MiB};
    fixed_memory_ranges[1] = {8 * GiB, 1 * GiB}; // outside the region
    fixed_memory_ranges[2] = {3 * GiB, 256 * MiB};
    fixed_memory_ranges[3] = {2 * GiB, 512 * MiB}; // past the count: not a range
    EXPECT_FALSE(collect_slots_in_immovable({0, 4 * GiB}, 0, 64 * MiB));
    std::vector<slot_run> expect = {{1 * GiB, slots_for(512 * MiB, 64 * MiB)},
                                    {3 * GiB, slots_for(256 * MiB, 64 * MiB)}};
    EXPECT_EQ(runs(), expect);
}

TEST_F(Placement, E820Walk) {
    e820({{0, 0x9fc00, E820_TYPE_RAM},
          {0x100000, 0x3ff00000, E820_TYPE_RAM},
          {0x40000000, 0x40000000, E820_TYPE_RESERVED},
          {0x100000000, 0x40000000, E820_TYPE_ACPI},
          {0x140000000, 0x40000000, E820_TYPE_RAM}});
    // The 16 MiB minimum rules out the first entry and trims the second to 1008 MiB. The reserved
    // and ACPI entries are passed over, even though ACPI memory can be reclaimed later.
    collect_slots_from_memory_map(16 * MiB, 64 * MiB);
    std::vector<slot_run> expect = {{16 * MiB, slots_for(1008 * MiB, 64 * MiB)},
                                    {0x140000000, slots_for(1 * GiB, 64 * MiB)}};
    EXPECT_EQ(runs(), expect);
}

TEST_F(Placement, E820CountAbove128IsClamped) {
    e820({{1 * GiB, 1 * GiB, E820_TYPE_RAM}});
    bp.e820_entries = 255;
    // What an unclamped walk would read as entry 128: bytes after the table.
    boot_e820_entry beyond{4 * GiB, 1 * GiB, E820_TYPE_RAM};
    std::memcpy(bp._pad8, &beyond, sizeof(beyond));
    collect_slots_from_memory_map(0, 64 * MiB);
    // A second run at 4 GiB here would mean the count of 255 had been trusted.
    std::vector<slot_run> expect = {{1 * GiB, slots_for(1 * GiB, 64 * MiB)}};
    EXPECT_EQ(runs(), expect);
}

// 120 entries fit the e820 table but not the slot table. Runs past the hundredth are dropped and
// stay out of slot_total, which would otherwise lead the pick past the last run: 100 runs of 33
// slots make 3300.
TEST_F(Placement, SlotTableHoldsAHundredRuns) {
    std::vector<boot_e820_entry> entries;
    for (unsigned i = 0; i < 120; i++)
        entries.push_back({(uint64_t)(i + 1) * GiB, 128 * MiB, E820_TYPE_RAM});
    e820(entries);
    collect_slots_from_memory_map(0, 64 * MiB);
    EXPECT_EQ(placement.slot_run_count, 100u);
    EXPECT_EQ(placement.slot_runs[99].start, 100 * GiB);
    EXPECT_EQ(placement.slot_total, 100 * slots_for(128 * MiB, 64 * MiB));
}

// One region can give two runs (around skipped GiB): with one place left,
// the head run takes it and the tail run is dropped; with none, both are.
TEST_F(Placement, FullSlotTableDropsFurtherRuns) {
    for (uint32_t used : {99u, 100u}) {
        SetUp();
        for (uint32_t i = 0; i < used; i++)
            placement.slot_runs[i] = {(uint64_t)(i + 1) * GiB, 1};
        placement.slot_run_count = used;
        placement.slot_total = used;
        placement.gigantic_pages_left = 1;
        record_slot_region({512 * MiB, 2560 * MiB}, 256 * MiB);
        EXPECT_EQ(placement.slot_run_count, 100u) << used;
        uint64_t head = slots_for(512 * MiB, 256 * MiB);
        EXPECT_EQ(placement.slot_total, used == 99 ? 99 + head : 100) << used;
        EXPECT_EQ(placement.slot_runs[99],
                  (used == 99 ? slot_run{512 * MiB, head} : slot_run{100 * GiB, 1}))
            << used;
    }
}

// A compact form for the test tables; efi_map spreads the fields out to their places in a real
// UEFI descriptor.
struct efi_desc {
    uint32_t type;
    uint64_t start, pages, attribute;
};

struct EfiMapWalk : Placement {
    void efi_map(const std::vector<efi_desc> &descs, uint32_t stride) {
        // The attribute field ends at byte 40 of a descriptor. The extra 8 bytes keep that write
        // inside the buffer for the single descriptor with a stride of 32.
        unsigned char *map = phys_fake_alloc(EFI_MAP, descs.size() * stride + 8);
        for (size_t i = 0; i < descs.size(); i++) {
            // Steps by the given stride, not by a structure size, because firmware may use
            // descriptors longer than the fields known here. Bytes 16 to 23, the virtual address,
            // are left unwritten.
            unsigned char *d = map + i * stride;
            std::memcpy(d, &descs[i].type, 4);
            std::memcpy(d + 8, &descs[i].start, 8);
            std::memcpy(d + 24, &descs[i].pages, 8);
            std::memcpy(d + 32, &descs[i].attribute, 8);
        }
        bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
        bp.efi_info.efi_memmap = (uint32_t)EFI_MAP;
        bp.efi_info.efi_memdesc_size = stride;
        bp.efi_info.efi_memmap_size = (uint32_t)(descs.size() * stride);
        // The e820 table must not be used when a UEFI map is named.
        e820({{8 * GiB, 1 * GiB, E820_TYPE_RAM}});
    }
};

TEST_F(EfiMapWalk, UsableDescriptors) {
    // UEFI attribute bits: specific-purpose memory is bit 18, more-reliable memory bit 16.
    const uint64_t SP = 1ull << 18, MR = 1ull << 16;
    const uint64_t P = (256 * MiB) >> 12; // pages of 256 MiB
    // Type 7 is conventional, 15 unaccepted and 4 boot-services data. Once more-reliable memory
    // appears in the map, unmarked memory is dropped, but the type test still holds: the type 4
    // descriptor at 4 GiB is refused in spite of its attribute.
    struct {
        const char *what;
        std::vector<efi_desc> descs;
        uint32_t stride;
        bool soft_reserve;
        std::vector<uint64_t> starts;
    } cases[] = {
        {"conventional and unaccepted, not boot-services data",
         {{7, 1 * GiB, P, 0}, {4, 2 * GiB, P, 0}, {15, 3 * GiB, P, 0}},
         48,
         true,
         {1 * GiB, 3 * GiB}},
        {"specific-purpose memory left alone",
         {{7, 1 * GiB, P, SP}, {7, 2 * GiB, P, 0}},
         48,
         true,
         {2 * GiB}},
        {"specific-purpose memory used without soft reserve",
         {{7, 1 * GiB, P, SP}},
         48,
         false,
         {1 * GiB}},
        {"mirror mode: only more-reliable memory",
         {{7, 1 * GiB, P, 0}, {4, 4 * GiB, P, MR}, {7, 2 * GiB, P, MR}},
         40,
         true,
         {2 * GiB}},
        {"stride 0: empty map", {{7, 1 * GiB, P, 0}}, 0, true, {}},
        {"stride shorter than a descriptor: not walked", {{7, 1 * GiB, P, 0}}, 32, true, {}},
    };
    for (auto &c : cases) {
        SetUp();
        // Drops the previous row's map before efi_map places a new one at the same address.
        phys_fake_reset();
        guest_hooks().soft_reserve = c.soft_reserve;
        efi_map(c.descs, c.stride ? c.stride : 48);
        // For stride 0 the map is laid out with 48 first, then the field is overwritten. The empty
        // result also shows that a named but unusable map does not fall back to the e820 entry at
        // 8 GiB.
        bp.efi_info.efi_memdesc_size = c.stride;
        collect_slots_from_memory_map(0, 64 * MiB);
        std::vector<uint64_t> starts;
        for (auto &r : runs())
            starts.push_back(r.start);
        EXPECT_EQ(starts, c.starts) << c.what;
    }
}

TEST_F(EfiMapWalk, ThirtyTwoBitSignatureAlsoNamesTheMap) {
    efi_map({{7, 1 * GiB, (256 * MiB) >> 12, 0}}, 48);
    bp.efi_info.efi_loader_signature = EFI32_LOADER_SIGNATURE;
    collect_slots_from_memory_map(0, 64 * MiB);
    ASSERT_EQ(placement.slot_run_count, 1u);
    EXPECT_EQ(placement.slot_runs[0].start, 1 * GiB);
}

// The number is taken modulo the five slots and counted through the runs: 2 is the third slot of
// the first run, 0x10000000 + 2 * 0x200000, and 3 is the first slot of the second. 5 wraps to slot
// 0.
TEST_F(Placement, SlotPick) {
    placement.slot_runs[0] = {0x10000000, 3};
    placement.slot_runs[1] = {0x80000000, 2};
    placement.slot_run_count = 2;
    placement.slot_total = 5;
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0x10000000}, {2, 0x10400000}, {3, 0x80000000},
        {4, 0x80200000}, {5, 0x10000000}, {~0ull, 0x10000000} /* 2^64 - 1 = 5 * k */};
    for (auto &c : cases)
        EXPECT_EQ(slot_address_for(c.first), c.second) << c.first;
    placement = {};
    // An empty table yields 0, and no division by the zero total may take place.
    EXPECT_EQ(slot_address_for(7), 0u);
}

// Offsets run from 16 MiB in 2 MiB steps, with the image ending at or below 1 GiB. A 2 MiB image
// has (1008 - 2) / 2 + 1 = 504 choices, so 503 is the last and 504 wraps to the first. An image of
// 0x3f000000 bytes, 1008 MiB, leaves one choice.
TEST_F(Placement, VirtualOffsetRange) {
    EXPECT_EQ(virtual_offset_for(0, 2 * MiB), 16 * MiB);
    EXPECT_EQ(virtual_offset_for(503, 2 * MiB), 1 * GiB - 2 * MiB);
    EXPECT_EQ(virtual_offset_for(504, 2 * MiB), 16 * MiB);
    EXPECT_EQ(virtual_offset_for(12345, 0x3f000000), 16 * MiB);
    EXPECT_EQ(virtual_offset_for(28, 56 * MiB), 16 * MiB + 28 * 2 * MiB);
}

// output and offset go in as defaults and are overwritten on success, so an unchanged value shows
// that a pick was not made. SetUp() does not reset them.
struct Pick : Placement {
    uint64_t output = 0x1000000;
    uint64_t offset = 0x1000000;
    void pick(uint64_t image_size) {
        pick_random_placement(0x3c172cc, 0xb38d6a, &output, image_size, &offset);
    }
};

TEST_F(Pick, NokaslrLeavesEverything) {
    set_command_line(bp, CMDLINE, "quiet nokaslr");
    e820({{0, 4 * GiB, E820_TYPE_RAM}});
    pick(56 * MiB);
    EXPECT_EQ(console_text(), "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n");
    EXPECT_EQ(output, 0x1000000u);
    EXPECT_EQ(offset, 0x1000000u);
    EXPECT_EQ(bp.hdr.loadflags & KASLR_FLAG, 0);
    // Randomisation is turned off before any random number is requested.
    EXPECT_TRUE(random_purposes().empty());
}

TEST_F(Pick, OnlySlotIsTaken) {
    // No command line: randomisation on, no command-line range.
    bp.hdr.init_size = 0x37ed000;
    // The entry is exactly as large as the image, which leaves one slot; the first random number,
    // whatever its size, reduces to 0.
    e820({{512 * MiB, 56 * MiB, E820_TYPE_RAM}});
    random_script({0x123456789, 7});
    pick(56 * MiB);
    EXPECT_EQ(output, 512 * MiB);
    // The second number, 7, goes to the virtual offset: 16 + 14 = 30 MiB.
    EXPECT_EQ(offset, 16 * MiB + 7 * 2 * MiB);
    EXPECT_NE(bp.hdr.loadflags & KASLR_FLAG, 0);
    EXPECT_EQ(placement.reserved_ranges[AVOID_COMMAND_LINE].size, 0u);
    // The physical address is drawn before the virtual one, and the scripted numbers depend on
    // that order.
    EXPECT_EQ(random_purposes(), (std::vector<std::string>{"Physical", "Virtual"}));
    EXPECT_EQ(console_text(), "");
}

// A failed physical pick keeps the given output address but does not stop the virtual one. mem=32M
// fails because the 16 MiB minimum plus 56 MiB exceeds it. The 8 MiB map passes that check but
// gives no slot, so address 0 comes back, is reported as invalid, and the general message follows.
TEST_F(Pick, PhysicalFailures) {
    struct {
        const char *what;
        const char *cmdline;
        std::vector<boot_e820_entry> map;
        const char *messages;
    } cases[] = {
        {"too many memmap items",
         "memmap=1M#1G,1M#2G,1M#3G,1M#4G,1M#5G",
         {{0, 4 * GiB, E820_TYPE_RAM}},
         "\n\nPhysical KASLR disabled: no suitable memory region!\n\n"},
        {"limit below minimum + image",
         "mem=32M",
         {{0, 4 * GiB, E820_TYPE_RAM}},
         "\n\nPhysical KASLR disabled: no suitable memory region!\n\n"},
        {"no slot with a minimum above 0",
         "",
         {{0, 8 * MiB, E820_TYPE_RAM}},
         "\n\nInvalid physical address chosen!\n\n\n"
         "\n\nPhysical KASLR disabled: no suitable memory region!\n\n"},
    };
    for (auto &c : cases) {
        SetUp();
        // Put back by hand, so that a row does not start from the offset the previous one
        // produced.
        output = 0x1000000;
        offset = 0x1000000;
        set_command_line(bp, CMDLINE, c.cmdline);
        e820(c.map);
        random_script({3});
        pick(56 * MiB);
        EXPECT_EQ(console_text(), c.messages) << c.what;
        EXPECT_EQ(output, 0x1000000u) << c.what;
        EXPECT_EQ(offset, 16 * MiB + 3 * 2 * MiB) << c.what << ": virtual offset still random";
        // The flag records that randomisation is on, and it stays set when just the physical half
        // fails.
        EXPECT_NE(bp.hdr.loadflags & KASLR_FLAG, 0) << c.what;
    }
}

TEST_F(Pick, LimitFollowsPagingLevels) {
    e820({{0, 4 * GiB, E820_TYPE_RAM}});
    pick(56 * MiB);
    EXPECT_EQ(placement.placement_limit, 1ull << 46);
    SetUp();
    // Has to follow SetUp(), which sets the variable to 0. The limit then becomes 2^52 instead of
    // 2^46.
    five_level_paging = 1;
    e820({{0, 4 * GiB, E820_TYPE_RAM}});
    pick(56 * MiB);
    // Restores the global before the check, since this fixture has no TearDown() to do it.
    five_level_paging = 0;
    EXPECT_EQ(placement.placement_limit, 1ull << 52);
}

TEST_F(Pick, PlacementAvoidsTheImageAndRecord) {
    // Free memory [16 MiB, 128 MiB); the running image and unpack area hold
    // [16 MiB + 0x3c172cc - 16 MiB ...): only one slot fits below it.
    bp.hdr.init_size = 0x4000000;
    e820({{16 * MiB, 112 * MiB, E820_TYPE_RAM}});
    // This is 64 MiB. The avoided image range goes from here to output plus init_size, 16 + 64 =
    // 80 MiB.
    uint64_t input = 16 * MiB + 0x3000000;
    random_script({1, 0});
    pick_random_placement(input, 0, &output, 32 * MiB, &offset);
    // Image range [64 MiB, 80 MiB): slots in [16, 64) and [80, 128).
    std::vector<slot_run> expect = {{16 * MiB, slots_for(48 * MiB, 32 * MiB)},
                                    {80 * MiB, slots_for(48 * MiB, 32 * MiB)}};
    EXPECT_EQ(runs(), expect);
    // The scripted 1 selects the second slot of the lower run, 18 MiB.
    EXPECT_EQ(output, 16 * MiB + 2 * MiB);
}

} // namespace
