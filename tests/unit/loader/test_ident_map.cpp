// Tests of the identity page tables and change_page_flags (loader/ident_map.cpp).
#include "loader/ident_map.h"

#include "guest/loader_hooks.h"
#include "tests/unit/loader/loader_test_env.h"

#include <sys/mman.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The constants below place each test area at its own fixed physical address, so a test can tell
// from an address alone which area a table or a mapping belongs to.
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t AREA = 0x1000000;            // the image's page-table pool area
constexpr uint64_t TABLE_PAGE = AREA + 0x20000; // the page after it
constexpr uint64_t POOL = 0x8000000;            // pages for direct builder tests
constexpr uint64_t CMDLINE = 0x3000000;
constexpr uint64_t NODES = 0x5000000;
constexpr uint64_t C_BIT = 1ull << 47;
constexpr uint64_t ADDR_MASK = 0x000ffffffffff000ull;

// The default value, mapped = false, is what translate returns when the walk meets an absent
// entry. Tests must therefore check mapped before they trust phys, because an unmapped address
// also reports phys 0.
struct translation {
    bool mapped = false;
    uint64_t phys = 0;
    uint64_t leaf_size = 0;
};

// Walks the tables under top as the processor would.
translation translate(uint64_t top, uint64_t va, bool five, uint64_t mask = ADDR_MASK) {
    // The mask strips flag bits from the top value and from each entry. Tests that set C_BIT in
    // entries must pass a mask without it, or bit 47 would stay in every table address and in the
    // result.
    const uint64_t *t = phys_as<uint64_t>(top & mask, 4096);
    for (int level = five ? 5 : 4; level >= 1; level--) {
        if (!t)
            return {};
        // Each level resolves 9 bits above the 12-bit page offset, so the shifts are 12, 21, 30,
        // 39 and 48 for levels 1 to 5.
        int shift = 12 + 9 * (level - 1);
        uint64_t e = t[(va >> shift) & 511];
        if (!(e & PTE_PRESENT))
            return {};
        // PTE_LARGE counts as a leaf mark only at levels 2 and 3. At level 1 every present entry
        // is a leaf, and at levels 4 and 5 the walk always goes down.
        if (level == 1 || (level <= 3 && (e & PTE_LARGE))) {
            uint64_t size = 1ull << shift;
            // The page's base comes from the entry and the rest from the address. For 0x1fff000
            // under a 2 MiB leaf, the entry gives 0x1e00000 and the address gives 0x1ff000, which
            // add up to 0x1fff000 again in an identity map.
            return {true, (e & mask & ~(size - 1)) | (va & (size - 1)), size};
        }
        t = phys_as<uint64_t>(e & mask, 4096);
    }
    return {};
}

// Keeps the paging globals consistent with each other, since the code under test reads them
// separately. It also restores the full 52-bit physical_address_mask, which an encryption test may
// have narrowed, so TearDown needs no more than this call.
void set_levels(bool five) {
    five_level_paging = five;
    top_level_shift = five ? 48 : 39;
    entries_per_512g_table = five ? 512 : 1;
    physical_address_mask = 0x000fffffffffffffull;
}

// The record's address is mapped like any other range; keep it at a known
// address below 4 GiB so that the tables it needs are predictable.
constexpr uint64_t RECORD = 0x60000000;
boot_params &record_at_known_address() {
    // The static pointer makes the mapping happen once per process, and later calls return the
    // same page. MAP_FIXED_NOREPLACE refuses to displace an existing mapping, so a clash shows up
    // as a different result.
    static void *p = mmap(reinterpret_cast<void *>(RECORD), 4096, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // This one comparison catches both MAP_FAILED and a kernel that treated the address only as a
    // hint and placed the page elsewhere.
    if (p != reinterpret_cast<void *>(RECORD))
        throw std::runtime_error("cannot place the record at its test address");
    return *static_cast<boot_params *>(p);
}

struct IdentMap : ::testing::Test {
    // A reference to the shared page, not a copy. Its contents outlive a test, which is why SetUp
    // assigns a fresh boot_params through it.
    boot_params &bp = record_at_known_address();
    pgt_pool pool{};
    x86_mapping_info info{};
    uint64_t top = 0;

    void SetUp() override {
        // The reset comes first so that the allocations and globals set below are not wiped again.
        reset_loader_test_env();
        set_levels(false);
        bp = boot_params{};
        active_boot_params = &bp;
        // 0x21000 bytes cover the 0x20000-byte pool area and the one page at TABLE_PAGE behind it.
        phys_fake_alloc(AREA, 0x21000);
        phys_fake_alloc(POOL, 64 * 4096);
    }
    void TearDown() override { set_levels(false); }

    // A builder on its own pool of `pages` pages, with a fresh top table.
    void own_builder(unsigned pages) {
        // All 64 pages are cleared, not just the ones handed out, because a test may call this
        // several times and must not see entries of its earlier tables.
        std::memset(phys_ptr(POOL, 64 * 4096), 0, 64 * 4096);
        // The pool starts one page after the top table. The top table is therefore not counted in
        // pool.used, and the expected counts below are lower-level tables only.
        pool = {POOL + 4096, (uint64_t)pages * 4096, 0};
        top = POOL;
        info = {};
        info.alloc_pgt_page = take_table_page;
        // The context points at this fixture's pool member, so a copy of info, such as the one put
        // in identity_map_info, still takes its pages from here and updates pool.used.
        info.context = &pool;
        info.page_flag = IDENTITY_LEAF_FLAGS;
        info.kernpg_flag = IDENTITY_TABLE_FLAGS;
    }
    uint64_t entry(uint64_t table, unsigned index) { return phys_as<uint64_t>(table, 4096)[index]; }
};

TEST_F(IdentMap, MapsWholeTwoMiBPagesAtEitherDepth) {
    for (bool five : {false, true}) {
        set_levels(five);
        own_builder(8);
        // map_identity_range takes no builder argument and works from these two globals, so the
        // test's own builder has to be installed in them first.
        identity_map_info = info;
        identity_top_table = top;
        // The 0x2000-byte range straddles the 2 MiB boundary at 0x2000000, so it needs two leaves,
        // which together map 0x1e00000 to 0x21fffff.
        map_identity_range(0x1fff000, 0x2001000);
        // Four levels need one 1 GiB-level and one 2 MiB-level table below the top. Five levels
        // add a 512 GiB-level table.
        EXPECT_EQ(pool.used, (five ? 3u : 2u) * 4096) << five;
        for (uint64_t va : {0x1e00000ull, 0x1fff000ull, 0x2000000ull, 0x21fffffull}) {
            translation t = translate(top, va, five);
            EXPECT_TRUE(t.mapped) << std::hex << va;
            EXPECT_EQ(t.phys, va);
            EXPECT_EQ(t.leaf_size, 2 * MiB);
        }
        // The bytes just before and just after the two leaves must stay unmapped, so rounding may
        // not go beyond the enclosing 2 MiB pages.
        EXPECT_FALSE(translate(top, 0x1dfffff, five).mapped);
        EXPECT_FALSE(translate(top, 0x2200000, five).mapped);
    }
}

TEST_F(IdentMap, EntryFlagsByLevel) {
    for (bool five : {false, true}) {
        set_levels(five);
        own_builder(8);
        // The address 1 GiB selects index 0 at the upper levels, index 1 in the 1 GiB-level table
        // and index 0 in the 2 MiB-level table, which are the indexes read below.
        ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x40000000, 0x40200000), 0);
        uint64_t e = entry(top, 0);
        if (five) { // 5-level top entry, then the 512 GiB level
            EXPECT_EQ(e & ~ADDR_MASK, IDENTITY_TABLE_FLAGS | PTE_SOFTWARE_58);
            e = entry(e & ADDR_MASK, 0);
        }
        EXPECT_EQ(e & ~ADDR_MASK, IDENTITY_TABLE_FLAGS | PTE_SOFTWARE_58);
        uint64_t gib_entry = entry(e & ADDR_MASK, 1);
        EXPECT_EQ(gib_entry & ~ADDR_MASK, IDENTITY_TABLE_FLAGS) << "no bit 58 at the 1 GiB level";
        EXPECT_EQ(entry(gib_entry & ADDR_MASK, 0), 0x40000000 | IDENTITY_LEAF_FLAGS);
    }
}

TEST_F(IdentMap, PresentEntriesAreLeftAlone) {
    own_builder(8);
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 4 * MiB), 0);
    uint64_t used = pool.used;
    // Follows top entry 0 and then 1 GiB-level entry 0 to the 2 MiB-level table. Its entry 1
    // covers 2 to 4 MiB, inside the range that is mapped a second time.
    uint64_t pmd = entry(entry(top, 0) & ADDR_MASK, 0) & ADDR_MASK;
    phys_as<uint64_t>(pmd, 4096)[1] = 0x7e00000 | IDENTITY_LEAF_FLAGS; // someone else's leaf
    // The snapshot spans the top table and the whole pool, so the comparison catches any stray
    // write and not only a change to the altered leaf.
    std::vector<unsigned char> before(static_cast<unsigned char *>(phys_ptr(POOL, 64 * 4096)),
                                      static_cast<unsigned char *>(phys_ptr(POOL, 64 * 4096)) +
                                          64 * 4096);
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 4 * MiB), 0);
    EXPECT_EQ(pool.used, used);
    EXPECT_EQ(std::memcmp(before.data(), phys_ptr(POOL, 64 * 4096), before.size()), 0);
}

TEST_F(IdentMap, CrossesTopLevelBoundaries) {
    own_builder(8);
    // The range lies 2 MiB on each side of 512 GiB, so it uses top entries 0 and 1. Each needs its
    // own 1 GiB-level and 2 MiB-level table, hence four pages.
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 512 * GiB - 2 * MiB, 512 * GiB + 2 * MiB), 0);
    EXPECT_TRUE(translate(top, 512 * GiB - 1, false).mapped);
    EXPECT_TRUE(translate(top, 512 * GiB, false).mapped);
    EXPECT_EQ(pool.used, 4u * 4096);
}

// How far an identity map reaches: the lower canonical half of the paging
// mode, and below the encryption bit, whichever ends first.
TEST_F(IdentMap, Reach) {
    // With five levels and no encryption bit the expected limit is 1 << 52, one past the
    // physical_address_mask that set_levels installs. With four levels a bit at 51 changes
    // nothing, because 1 << 47 is reached first.
    struct {
        bool five;
        uint64_t encryption;
        uint64_t limit;
    } cases[] = {
        {false, 0, 1ull << 47},         {true, 0, 1ull << 52}, {false, 1ull << 51, 1ull << 47},
        {true, 1ull << 51, 1ull << 51}, {true, C_BIT, C_BIT},
    };
    for (auto &c : cases) {
        set_levels(c.five);
        memory_encryption_mask = c.encryption;
        EXPECT_EQ(identity_map_limit(), c.limit) << c.five << " " << c.encryption;
        // The end is exclusive: a region may end exactly at the limit, but not one byte later, and
        // may not start there.
        EXPECT_TRUE(identity_mappable(c.limit - 2 * MiB, c.limit));
        EXPECT_FALSE(identity_mappable(c.limit - 2 * MiB, c.limit + 1));
        EXPECT_FALSE(identity_mappable(c.limit, c.limit + 2 * MiB));
    }
    memory_encryption_mask = 0;
    // The start is 0xffffffffffe00000, and adding 2 MiB wraps the end to 0. A check of the end
    // against the limit alone would accept it.
    EXPECT_FALSE(identity_mappable(~0ull - 2 * MiB + 1, 0)) << "a region that wraps";
    EXPECT_FALSE(identity_mappable(0x1000, 0x1000)) << "an empty one";
    EXPECT_TRUE(identity_mappable(0, 2 * MiB));
}

TEST_F(IdentMap, ExhaustedPoolFails) {
    own_builder(1);
    // The single page goes to the 1 GiB-level table and none is left for the 2 MiB-level one, so
    // the builder returns -12.
    EXPECT_EQ(kernel_ident_mapping_init(&info, top, 0, 2 * MiB), -12);
    // The table that could not be completed is not linked.
    EXPECT_EQ(entry(top, 0), 0u);
    own_builder(2);
    // Mapping 2 GiB takes one 1 GiB-level and two 2 MiB-level tables, one page more than this pool
    // holds. The failure comes after some tables have been filled.
    EXPECT_EQ(kernel_ident_mapping_init(&info, top, 0, 2 * GiB), -12);
}

TEST_F(IdentMap, GigabytePagesAndOffset) {
    own_builder(8);
    info.direct_gbpages = true;
    // The first GiB is covered only from 2 MiB on, so it must use 2 MiB leaves and leave its start
    // unmapped. The range covers 2 to 3 GiB whole, so a single 1 GiB leaf serves there.
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 1 * GiB + 2 * MiB, 3 * GiB), 0);
    EXPECT_EQ(translate(top, 1 * GiB + 2 * MiB, false).leaf_size, 2 * MiB);
    EXPECT_FALSE(translate(top, 1 * GiB, false).mapped);
    EXPECT_EQ(translate(top, 2 * GiB + 5, false).leaf_size, 1 * GiB);
    EXPECT_EQ(translate(top, 2 * GiB + 5, false).phys, 2 * GiB + 5);

    own_builder(8);
    // The range passed in is physical, and offset is added to get the virtual address: physical
    // 0x1234 appears at 4 GiB + 0x1234 and not at 0x1234.
    info.offset = 4 * GiB;
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 2 * MiB), 0);
    translation t = translate(top, 4 * GiB + 0x1234, false);
    EXPECT_TRUE(t.mapped);
    EXPECT_EQ(t.phys, 0x1234u);
    EXPECT_FALSE(translate(top, 0x1234, false).mapped);
}

TEST_F(IdentMap, TableFlagsDefaultToEncrypted) {
    own_builder(8);
    memory_encryption_mask = C_BIT;
    // Zero means that the caller chose no table flags. The builder then writes its default, with
    // the encryption bit included, back into info, where it can be checked.
    info.kernpg_flag = 0;
    ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 2 * MiB), 0);
    EXPECT_EQ(info.kernpg_flag, C_BIT | IDENTITY_TABLE_FLAGS);
    EXPECT_NE(entry(top, 0) & C_BIT, 0u);
}

// The 32-bit start-up code's tables: top, one 1 GiB-level table and four
// 2 MiB-level tables mapping 0-4 GiB.
void build_startup_tables(uint64_t flags_high = 0) {
    auto *t = phys_as<uint64_t>(AREA, 0x6000);
    std::memset(t, 0, 0x6000);
    // The pointer is to 64-bit entries, so each 512 indexes are one page: t[512] begins the table
    // at AREA + 0x1000 and t[1024] the first 2 MiB-level table at AREA + 0x2000.
    t[0] = (AREA + 0x1000) | 7 | flags_high;
    for (unsigned i = 0; i < 4; i++)
        t[512 + i] = (AREA + 0x2000 + i * 0x1000) | 7 | flags_high;
    // The four 2 MiB-level tables are adjacent, so one loop fills them all. 2048 entries of 2 MiB
    // make 4 GiB, the last one starting at 0xffe00000.
    for (unsigned i = 0; i < 2048; i++)
        t[1024 + i] = (uint64_t)i * 2 * MiB | 0x183 | flags_high;
}

struct SetupMaps : IdentMap {
    void SetUp() override {
        IdentMap::SetUp();
        // The image runs from 0x400000 up to, but not including, AREA + 0x21000, and the
        // page-table pool lies inside it at AREA.
        image_addresses_fake() = {0x400000, AREA + 0x21000, AREA};
        phys_fake_alloc(NODES, 0x1000);
    }
    // Lists the lower tables reachable from t, depth first. A page linked twice appears twice, so
    // comparing the list's length with that of a set reveals sharing. Large leaves and level 1
    // entries point at data and are left out.
    std::vector<uint64_t> linked_pages(uint64_t t, int level) {
        std::vector<uint64_t> out;
        auto *e = phys_as<uint64_t>(t, 4096);
        for (unsigned i = 0; i < 512; i++)
            if ((e[i] & 1) && !(level <= 3 && (e[i] & PTE_LARGE)) && level > 1) {
                uint64_t p = e[i] & ADDR_MASK & ~C_BIT;
                out.push_back(p);
                auto sub = linked_pages(p, level - 1);
                out.insert(out.end(), sub.begin(), sub.end());
            }
        return out;
    }
};

TEST_F(SetupMaps, StartupTablesStayInUse) {
    build_startup_tables();
    // The low bits of CR3 are not part of the table address. The tables must be recognised in
    // spite of them, and the value written back is plain AREA.
    cpu_fake().cr3 = AREA | 0x18;
    set_command_line(bp, CMDLINE, "console=ttyS0");
    put_setup_data(NODES, 0, SETUP_DATA_PCI_ROM, 64);
    bp.hdr.setup_data = NODES;
    setup_identity_maps(&bp);
    EXPECT_EQ(identity_top_table, AREA);
    EXPECT_EQ(cpu_fake().cr3, AREA);
    // The six pages of the start-up tables are live, so the pool must begin behind them. That
    // leaves 0x20000 - 0x6000 = 0x1a000 bytes.
    EXPECT_EQ(table_page_pool.base, AREA + 0x6000);
    EXPECT_EQ(table_page_pool.size, 0x1a000u);
    EXPECT_EQ(table_page_pool.used, 0u) << "everything lies in the first 4 GiB";
    EXPECT_EQ(active_boot_params, &bp);
    char map_sev[40];
    std::snprintf(map_sev, sizeof(map_sev), "map_sev 0x%llx", (unsigned long long)AREA);
    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{map_sev, "enforce"}));
}

TEST_F(SetupMaps, StartupTablesExtendedAboveFourGiB) {
    build_startup_tables();
    cpu_fake().cr3 = AREA;
    constexpr uint64_t HIGH = 6 * GiB + 0x3000;
    phys_fake_alloc(HIGH, 0x100);
    put_setup_data(HIGH, 0, SETUP_DATA_PCI_ROM, 64);
    bp.hdr.setup_data = HIGH;
    setup_identity_maps(&bp);
    // The start-up 1 GiB-level table has entries 0 to 3 only. Entry 6 needs one new 2 MiB-level
    // table, while the upper tables are reused.
    EXPECT_EQ(table_page_pool.used, 4096u);
    EXPECT_TRUE(translate(AREA, HIGH, false).mapped);
}

TEST_F(SetupMaps, FreshTablesUnderABootLoadersMap) {
    phys_fake_alloc(0x9000000, 0x1000)[0] = 0x23; // the boot loader's top table
    // Entered at 64 bits, nothing has cleared the pool: it holds whatever
    // the memory held, here bytes that read as present entries.
    std::memset(phys_ptr(AREA, 0x20000), 0xa5, 0x20000);
    cpu_fake().cr3 = 0x9000000;
    set_command_line(bp, CMDLINE, "quiet");
    put_setup_data(NODES, NODES + 0x800, SETUP_DATA_PCI_ROM, 64);
    put_setup_data(NODES + 0x800, 0, SETUP_DATA_E820_EXTENSION, 20);
    bp.hdr.setup_data = NODES;
    ASSERT_NO_THROW(setup_identity_maps(&bp)) << console_text();

    EXPECT_EQ(identity_top_table, AREA);
    EXPECT_EQ(cpu_fake().cr3, AREA);
    EXPECT_EQ(table_page_pool.base, AREA);
    EXPECT_EQ(table_page_pool.size, 0x20000u);
    // No lower table shares the top table's page.
    std::vector<uint64_t> pages = linked_pages(AREA, 4);
    std::set<uint64_t> distinct(pages.begin(), pages.end());
    EXPECT_EQ(distinct.size(), pages.size());
    EXPECT_EQ(distinct.count(AREA), 0u);
    // The top table itself came from the pool here, which accounts for the page added to the
    // linked ones.
    EXPECT_EQ(table_page_pool.used, (1 + pages.size()) * 4096);

    // The list takes the first and last byte of the image, of the record and of the 2048-byte
    // command line range, and both nodes of the chain.
    for (uint64_t a : std::initializer_list<uint64_t>{0x400000ull, AREA + 0x20fff, (uint64_t)&bp,
                                                      (uint64_t)&bp + 4095, CMDLINE, CMDLINE + 2047,
                                                      NODES, NODES + 0x800})
        EXPECT_TRUE(translate(AREA, a, false).mapped) << std::hex << a;
    // Only what the loader needs is mapped: nothing was asked for at 3 GiB, and the image starts
    // above the first 2 MiB page.
    EXPECT_FALSE(translate(AREA, 3 * GiB, false).mapped);
    EXPECT_FALSE(translate(AREA, 0, false).mapped);
}

// A setup_data node that the boot loader's tables leave unmapped can be read
// only once the loader's own tables are live (the page-fault handler maps it
// there); here the node becomes readable only when CR3 moves to them.
TEST_F(SetupMaps, SetupDataReadUnderTheNewTables) {
    phys_fake_alloc(0x9000000, 0x1000);
    cpu_fake().cr3 = 0x9000000;
    constexpr uint64_t FAR_NODE = 5 * GiB;
    bp.hdr.setup_data = FAR_NODE;
    // The node gets its memory inside the CR3 hook, so a setup that read the chain before
    // switching to AREA would find nothing there. The phys_ptr test keeps a second CR3 write from
    // allocating it again.
    cpu_fake().on_write_cr3 = [](uint64_t cr3) {
        if ((cr3 & ~0xfffull) == AREA && !phys_ptr(FAR_NODE, 1)) {
            phys_fake_alloc(FAR_NODE, 0x100);
            put_setup_data(FAR_NODE, 0, SETUP_DATA_PCI_ROM, 64);
        }
    };
    setup_identity_maps(&bp);
    EXPECT_TRUE(translate(AREA, FAR_NODE, false).mapped);
    // This is the last byte of the 64-byte payload, so the mapping must cover header and data.
    EXPECT_TRUE(translate(AREA, FAR_NODE + sizeof(setup_data) + 63, false).mapped);
}

TEST_F(SetupMaps, NoCommandLineMapsTheFirstTwoMiB) {
    cpu_fake().cr3 = 0x9000000;
    phys_fake_alloc(0x9000000, 0x1000);
    // SetUp cleared the record, so the command line address reads as 0 and is mapped like any
    // other. One 2 MiB leaf at address 0 is the result.
    setup_identity_maps(&bp);
    EXPECT_TRUE(translate(AREA, 0, false).mapped);
    EXPECT_TRUE(translate(AREA, 2 * MiB - 1, false).mapped);
}

TEST_F(SetupMaps, EncryptionBitKeptOutOfAddresses) {
    memory_encryption_mask = C_BIT;
    build_startup_tables(C_BIT);
    // CR3 carries the encryption bit as well, so comparing it unmasked with AREA would miss the
    // start-up tables and build fresh ones over them.
    cpu_fake().cr3 = AREA | C_BIT;
    constexpr uint64_t HIGH = 6 * GiB;
    phys_fake_alloc(HIGH, 0x100);
    put_setup_data(HIGH, 0, SETUP_DATA_PCI_ROM, 64);
    bp.hdr.setup_data = HIGH;
    setup_identity_maps(&bp);
    EXPECT_EQ(physical_address_mask, 0x000fffffffffffffull & ~C_BIT);
    EXPECT_EQ(identity_top_table, AREA) << "start-up tables recognised through the encryption bit";
    EXPECT_EQ(identity_map_info.page_flag, C_BIT | IDENTITY_LEAF_FLAGS);
    EXPECT_EQ(identity_map_info.kernpg_flag, C_BIT | IDENTITY_TABLE_FLAGS);
    translation t = translate(AREA, HIGH, false, ADDR_MASK & ~C_BIT);
    EXPECT_TRUE(t.mapped);
    EXPECT_EQ(t.phys, HIGH);
}

TEST_F(SetupMaps, FiveLevelTopOverStartupTables) {
    set_levels(true);
    build_startup_tables();
    // The five-level top lies outside the pool area and its entry 0 leads to the start-up tables.
    // Setup must look through that entry to see that the first six pages of the pool area are
    // taken.
    phys_as<uint64_t>(TABLE_PAGE, 4096)[0] = AREA | 0x67;
    cpu_fake().cr3 = TABLE_PAGE;
    setup_identity_maps(&bp);
    EXPECT_EQ(identity_top_table, TABLE_PAGE);
    EXPECT_EQ(table_page_pool.base, AREA + 0x6000);
}

TEST_F(SetupMaps, CyclicSetupDataChainEnds) {
    cpu_fake().cr3 = 0x9000000;
    phys_fake_alloc(0x9000000, 0x1000);
    // The two nodes point at each other, so the chain has no zero link to stop at. The test can
    // only finish if the walk has a bound of its own.
    put_setup_data(NODES, NODES + 0x100, SETUP_DATA_PCI_ROM, 8);
    put_setup_data(NODES + 0x100, NODES, SETUP_DATA_PCI_ROM, 8);
    bp.hdr.setup_data = NODES;
    setup_identity_maps(&bp);
    EXPECT_TRUE(translate(AREA, NODES, false).mapped);
}

TEST_F(SetupMaps, ExhaustedPoolStops) {
    cpu_fake().cr3 = 0x9000000;
    phys_fake_alloc(0x9000000, 0x1000);
    // 33 separate GiB of setup_data nodes need more tables than the pool has.
    for (uint64_t i = 0; i < 40; i++) {
        // The pool holds 0x20000 / 4096 = 32 pages. Each of the 40 nodes lies in a GiB of its own
        // and so needs its own 2 MiB-level table.
        uint64_t at = (8 + i) * GiB;
        phys_fake_alloc(at, 0x100);
        put_setup_data(at, i < 39 ? at + GiB : 0, SETUP_DATA_PCI_ROM, 8);
    }
    bp.hdr.setup_data = 8 * GiB;
    EXPECT_FATAL(setup_identity_maps(&bp), "Error: kernel_ident_mapping_init() failed\n");
}

struct PageFlags : IdentMap {
    // This is 0x40123456: top entry 0, 1 GiB-level entry 1, 2 MiB-level entry 0 and, after a
    // split, 4 KiB entry 0x123. The odd low bits check that callers need not pass an aligned
    // address.
    static constexpr uint64_t ADDR = 0x40000000 + 0x123456;
    void SetUp() override {
        IdentMap::SetUp();
        memory_encryption_mask = C_BIT;
        physical_address_mask = 0x000fffffffffffffull & ~C_BIT;
        // These tests do not run setup_identity_maps, so they fill in the globals it would set.
        // The pool and the callback must be ready before the top table is taken, and the top table
        // before the range is mapped.
        table_page_pool = {POOL, 16 * 4096, 0};
        identity_map_info = {};
        identity_map_info.alloc_pgt_page = take_table_page;
        identity_map_info.context = &table_page_pool;
        identity_map_info.page_flag = C_BIT | IDENTITY_LEAF_FLAGS;
        identity_map_info.kernpg_flag = C_BIT | IDENTITY_TABLE_FLAGS;
        identity_top_table = take_table_page(&table_page_pool);
        // One byte is enough to get the whole 2 MiB leaf at 0x40000000, which the tests then
        // split.
        map_identity_range(ADDR, ADDR + 1);
    }
    // Walks afresh on each call, with the indexes of ADDR fixed in the code, and returns a pointer
    // into the live table so that hooks can watch the entry change.
    uint64_t *pmd_entry() {
        uint64_t e = entry(identity_top_table, 0);
        e = entry(e & physical_address_mask & ~0xfffull, 1);
        return &phys_as<uint64_t>(e & physical_address_mask & ~0xfffull, 4096)[0];
    }
    // Valid only once the 2 MiB entry has been split. Before that the entry's address is the
    // mapped memory and not a table.
    uint64_t *ptes() {
        return phys_as<uint64_t>(*pmd_entry() & physical_address_mask & ~0xfffull, 4096);
    }
};

TEST_F(PageFlags, SplitKeepsTheRegionMapped) {
    uint64_t used = table_page_pool.used;
    ASSERT_EQ(change_page_flags(ADDR, 0, PTE_WRITABLE), 0);
    EXPECT_EQ(table_page_pool.used, used + 4096);
    EXPECT_EQ(*pmd_entry() & ~(physical_address_mask & ~0xfffull), C_BIT | IDENTITY_TABLE_FLAGS);
    const uint64_t base = 0x40000000;
    for (unsigned i = 0; i < 512; i++) {
        // Each new entry keeps the old leaf's flags except PTE_LARGE, and maps the address it
        // covered before. Entry 0x123 maps 0x40123000 and is the only one to lose PTE_WRITABLE.
        uint64_t want = (base + i * 4096) | ((C_BIT | IDENTITY_LEAF_FLAGS) & ~PTE_LARGE);
        if (i == 0x123)
            want &= ~PTE_WRITABLE;
        EXPECT_EQ(ptes()[i], want) << i;
    }
    // Nothing is written past the new table: the pool's next page is still clear.
    EXPECT_EQ(entry(table_page_pool.base + table_page_pool.used, 0), 0u);
    // A second change in the same region takes no page.
    ASSERT_EQ(change_page_flags(ADDR + 0x1000, 0, PTE_WRITABLE), 0);
    EXPECT_EQ(table_page_pool.used, used + 4096);
}

TEST_F(PageFlags, DecryptFlushesAndSharesBeforeTheChange) {
    bool checked = false;
    // The hook runs in the middle of mark_page_decrypted, after the split, so ptes() is valid in
    // it. The checked flag makes the test fail if the hook never runs.
    guest_hooks().on_shared = [&](uint64_t page) {
        EXPECT_EQ(page, ADDR & ~0xfffull);
        EXPECT_NE(ptes()[0x123] & C_BIT, 0u) << "entry changed before the page was shared";
        checked = true;
    };
    ASSERT_EQ(mark_page_decrypted(ADDR), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(ptes()[0x123] & C_BIT, 0u);
    EXPECT_NE(ptes()[0x124] & C_BIT, 0u);
    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{"shared 0x40123000"}));
}

// Before a page changes encryption domain every cache line of it is
// flushed (all 64, before the page is shared), and after each table change
// CR3 is written again so that no stale translation survives: once after
// the split (the 2 MiB entry already points at the new table) and once
// after the entry change.
TEST_F(PageFlags, FlushesEveryLineAndReloadsCr3AfterEachTableChange) {
    const uint64_t page = ADDR & ~0xfffull;
    std::vector<uintptr_t> flushed_at_share;
    // Copies the flush list at the moment of sharing, so lines flushed later do not count.
    guest_hooks().on_shared = [&](uint64_t) { flushed_at_share = cpu_fake().clflushed; };
    struct cr3_write {
        uint64_t value, pmd, pte;
    };
    std::vector<cr3_write> writes;
    cpu_fake().on_write_cr3 = [&](uint64_t v) {
        uint64_t pmd = *pmd_entry();
        // While the entry is still a large leaf there is no table to read, so 0 is recorded
        // instead of calling ptes().
        uint64_t pte = (pmd & PTE_LARGE) ? 0 : ptes()[0x123];
        writes.push_back({v, pmd, pte});
    };
    ASSERT_EQ(mark_page_decrypted(ADDR), 0);

    ASSERT_EQ(flushed_at_share.size(), 64u);
    for (unsigned i = 0; i < 64; i++)
        EXPECT_EQ(flushed_at_share[i], page + 64 * i) << i;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, identity_top_table);
    EXPECT_EQ(writes[0].pmd & PTE_LARGE, 0u) << "the split is live before the reload";
    EXPECT_NE(writes[0].pte & C_BIT, 0u);
    EXPECT_EQ(writes[1].value, identity_top_table);
    EXPECT_EQ(writes[1].pte & C_BIT, 0u) << "the reload follows the entry change";

    // A change that does not touch the encryption bit flushes nothing.
    cpu_fake().clflushed.clear();
    writes.clear();
    // The neighbouring page lies in the region already split, so only the entry change is left and
    // CR3 is written once.
    ASSERT_EQ(mark_page_absent(ADDR + 0x1000), 0);
    EXPECT_TRUE(cpu_fake().clflushed.empty());
    ASSERT_EQ(writes.size(), 1u);
}

TEST_F(PageFlags, EncryptMakesPrivateAfterTheChange) {
    ASSERT_EQ(mark_page_decrypted(ADDR), 0);
    // Drops the "shared" call of the decryption above, so that the final comparison sees only what
    // mark_page_encrypted does.
    guest_hooks().calls.clear();
    bool checked = false;
    guest_hooks().on_private = [&](uint64_t) {
        EXPECT_NE(ptes()[0x123] & C_BIT, 0u) << "page made private before the entry changed";
        checked = true;
    };
    ASSERT_EQ(mark_page_encrypted(ADDR), 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{"private 0x40123000"}));
}

TEST_F(PageFlags, AbsentPage) {
    ASSERT_EQ(mark_page_absent(ADDR), 0);
    EXPECT_FALSE(
        translate(identity_top_table, ADDR, false, physical_address_mask & ~0xfffull).mapped);
    EXPECT_TRUE(
        translate(identity_top_table, ADDR + 0x1000, false, physical_address_mask & ~0xfffull)
            .mapped);
    // Clearing the present bit leaves the encryption bit as it was, so the guest hooks are not
    // involved.
    EXPECT_TRUE(guest_hooks().calls.empty());
}

TEST_F(PageFlags, Failures) {
    // Marking the pool as fully used makes the split fail for want of a page. The 2 MiB entry must
    // then be left exactly as it was.
    table_page_pool.used = table_page_pool.size;
    uint64_t before = *pmd_entry();
    EXPECT_EQ(change_page_flags(ADDR, 0, PTE_WRITABLE), -12) << "no page for the split";
    EXPECT_EQ(*pmd_entry(), before);
    EXPECT_EQ(change_page_flags(8 * GiB, 0, PTE_WRITABLE), -12) << "not mapped";
}

// Above 512 GiB the walk follows the address's own top-level entry.
TEST_F(PageFlags, HighAddressUsesItsOwnEntries) {
    // 600 GiB falls under top entry 1, and 88 GiB, its counterpart 512 GiB lower, under entry 0.
    // All lower indexes are equal, so a walk that always took top entry 0 would remove the wrong
    // page.
    constexpr uint64_t HIGH = 600 * GiB + 0x5000;
    map_identity_range(HIGH, HIGH + 1);
    map_identity_range(HIGH - 512 * GiB, HIGH - 512 * GiB + 1);
    ASSERT_EQ(mark_page_absent(HIGH), 0);
    uint64_t mask = physical_address_mask & ~0xfffull;
    EXPECT_FALSE(translate(identity_top_table, HIGH, false, mask).mapped);
    EXPECT_TRUE(translate(identity_top_table, HIGH - 512 * GiB, false, mask).mapped);
}

} // namespace
