// Tests of the paging-level switch (loader/paging_switch.cpp).
#include "loader/paging_switch.h"

#include "guest/loader_hooks.h"
#include "loader/ident_map.h"
#include "tests/unit/loader/loader_test_env.h"

#include <vector>

namespace {

constexpr uint64_t LOW_SIZE = 0x100000;
constexpr uint64_t CMDLINE = 0x3000000;
constexpr uint64_t TABLES = 0x9000000;     // the tables in use before the switch
constexpr uint64_t TABLE_PAGE = 0xa000000; // the page after the image's pool
// Bit 16 of ECX in CPUID leaf 7, subleaf 0, reports five-level paging.
constexpr uint64_t LA57_CPUID_BIT = 1u << 16;

// Copies the bytes because the fields inside the trampoline need not be aligned for a direct load.
uint32_t read32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t read16(const unsigned char *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

TEST(ToggleTrampoline, FixedLayout) {
    const unsigned char *t = toggle_trampoline;
    EXPECT_EQ(t[TRAMPOLINE_FAR_JUMP], 0xea);
    // In the master copy the target is an offset from the start of the code. It becomes a usable
    // address once patch_trampoline_copy adds the place the copy runs at.
    EXPECT_EQ(read32(t + TRAMPOLINE_FAR_JUMP_TARGET), (uint32_t)TRAMPOLINE_RETURN_64);
    // The opcode takes a 32-bit offset followed by a 16-bit selector, hence the + 4.
    EXPECT_EQ(read16(t + TRAMPOLINE_FAR_JUMP_TARGET + 4), 0x10) << "64-bit code selector";
    // This word tells the patching code where the field to fix lies, so it has to move along with
    // the jump.
    EXPECT_EQ(read16(t + TRAMPOLINE_PATCH_WORD), TRAMPOLINE_FAR_JUMP_TARGET);
    // The far return to 32-bit code lands on the first 32-bit instruction:
    // push $0x08; lea rel32(%rip), %rax; push %rax; lretq.
    EXPECT_EQ(t[0x11], 0x6a);
    EXPECT_EQ(t[0x12], 0x08);
    // The displacement at 0x16 counts from the end of its instruction, 0x1a, and that sum must
    // reach the compat entry.
    EXPECT_EQ(0x1a + (int32_t)read32(t + 0x16), TRAMPOLINE_COMPAT_ENTRY);
}

TEST(ToggleTrampoline, PatchMakesTheFarJumpAbsolute) {
    std::vector<unsigned char> copy(toggle_trampoline, toggle_trampoline + TRAMPOLINE_COPY_SIZE);
    patch_trampoline_copy(copy.data(), 0x9e000);
    // The copy's address plus the offset of the 64-bit return point: 0x9e000 + 0x1d = 0x9e01d.
    EXPECT_EQ(read32(copy.data() + TRAMPOLINE_FAR_JUMP_TARGET), 0x9e000u + 0x1d);
    // Nothing else changes.
    for (unsigned i = 0; i < TRAMPOLINE_COPY_SIZE; i++) {
        // Just the four target bytes may differ; the selector right behind them has to survive the
        // patch.
        if (i < TRAMPOLINE_FAR_JUMP_TARGET || i >= TRAMPOLINE_FAR_JUMP_TARGET + 4) {
            ASSERT_EQ(copy[i], toggle_trampoline[i]) << i;
        }
    }
}

struct PagingSwitch : ::testing::Test {
    boot_params bp{};
    // Points at fake physical address 0, so low + x is physical address x throughout the first
    // MiB. The fake memory owns the buffer.
    unsigned char *low;

    void SetUp() override {
        reset_loader_test_env();
        // Cleared here because FiveLevelDecision calls SetUp() per row, and its row without a
        // command line must not inherit the previous one.
        bp = boot_params{};
        // These globals describe four-level paging. They outlive a test, so they are set before it
        // and put back in TearDown().
        five_level_paging = 0;
        top_level_shift = 39;
        entries_per_512g_table = 1;
        physical_address_mask = 0x000fffffffffffffull;
        switch_trampoline_area = 0;
        low = phys_fake_alloc(0, LOW_SIZE);
        phys_fake_alloc(TABLES, 0x2000);
        phys_fake_alloc(TABLE_PAGE, 0x1000);
    }
    void TearDown() override {
        five_level_paging = 0;
        top_level_shift = 39;
        entries_per_512g_table = 1;
    }
    // Leaf 0 reports the highest supported leaf in EAX. Leaf 7 is filled in regardless, which lets
    // a row offer the LA57 bit while max_leaf says the leaf does not exist.
    void cpu(uint32_t max_leaf, bool la57) {
        cpu_fake().cpuid[{0, 0}] = {max_leaf, 0, 0, 0};
        cpu_fake().cpuid[{7, 0}] = {0, 0, la57 ? (uint32_t)LA57_CPUID_BIT : 0, 0};
    }
    // BIOS data area words: base memory size in KiB at 0x413 and the EBDA segment at 0x40e. A
    // segment is 16 bytes per unit, so 0x9fc0 means 0x9fc00.
    void bda(uint16_t base_kb, uint16_t ebda_seg) {
        std::memcpy(low + 0x413, &base_kb, 2);
        std::memcpy(low + 0x40e, &ebda_seg, 2);
    }
    void e820(std::vector<boot_e820_entry> entries) {
        bp.e820_entries = (uint8_t)entries.size();
        for (size_t i = 0; i < entries.size(); i++)
            bp.e820_table[i] = entries[i];
    }
};

// Five levels need a command line, no bare no5lvl word on it, a highest leaf of at least 7 and the
// LA57 bit. no5lvl=1 does not count as the option.
TEST_F(PagingSwitch, FiveLevelDecision) {
    struct {
        const char *cmdline; // nullptr: no command line
        uint32_t max_leaf;
        bool la57;
        bool wanted;
    } cases[] = {
        {"", 7, true, true},         {"quiet", 0xd, true, true}, {"no5lvl", 7, true, false},
        {"no5lvl=1", 7, true, true}, {nullptr, 7, true, false},  {"", 6, true, false},
        {"", 7, false, false},
    };
    for (auto &c : cases) {
        SetUp();
        if (c.cmdline)
            set_command_line(bp, CMDLINE, c.cmdline);
        // five_level_paging_wanted takes no argument and reads the command line through this
        // pointer.
        active_boot_params = &bp;
        cpu(c.max_leaf, c.la57);
        EXPECT_EQ(five_level_paging_wanted(), c.wanted) << (c.cmdline ? c.cmdline : "(none)");
    }
}

// The lower of the BIOS memory size and the EBDA address wins, capped at 0x9f000 and rounded down
// to 4 KiB: segment 0x9e40 is 0x9e400 and gives 0x9e000. Values below a floor are ignored, so 600
// KiB with an EBDA at 0x10000 gives 0x96000. With a UEFI signature neither word is used.
TEST_F(PagingSwitch, AreaCeiling) {
    struct {
        const char *what;
        uint32_t signature;
        uint16_t base_kb, ebda_seg;
        uint64_t ceiling;
    } cases[] = {
        {"BIOS 639 KiB is above the ceiling", 0, 639, 0, 0x9f000},
        {"EBDA at 0x9fc00 is not below it", 0, 639, 0x9fc0, 0x9f000},
        {"EBDA at 0x9e000", 0, 639, 0x9e00, 0x9e000},
        {"EBDA rounded down to 4 KiB", 0, 639, 0x9e40, 0x9e000},
        {"BIOS value below the floor", 0, 100, 0, 0x9f000},
        {"lower BIOS value", 0, 512, 0x9e00, 0x80000},
        {"EBDA below the floor", 0, 600, 0x1000, 0x96000},
        {"UEFI: BIOS data not read", EFI64_LOADER_SIGNATURE, 256, 0x5000, 0x9f000},
        {"UEFI 32-bit", EFI32_LOADER_SIGNATURE, 256, 0x5000, 0x9f000},
    };
    for (auto &c : cases) {
        bp.efi_info.efi_loader_signature = c.signature;
        bda(c.base_kb, c.ebda_seg);
        EXPECT_EQ(switch_area_ceiling(&bp), c.ceiling) << c.what;
    }
}

TEST_F(PagingSwitch, AreaFromE820) {
    struct {
        const char *what;
        std::vector<boot_e820_entry> map;
        uint64_t area;
        uint64_t ceiling = 0x9f000;
    } cases[] = {
        {"usual low RAM", {{0, 0x9fc00, 1}, {0x100000, 0x7ff00000, 1}}, 0x9d000},
        {"highest fitting entry wins", {{0, 0x40000, 1}, {0x50000, 0x10000, 1}}, 0x5e000},
        {"reserved entries are skipped", {{0, 0x40000, 1}, {0x50000, 0x10000, 2}}, 0x3e000},
        {"entry too small for the area", {{0, 0x40000, 1}, {0x9e000, 0x1000, 1}}, 0x3e000},
        {"entry smaller than the area at 0", {{0, 0x1000, 1}}, 0x9d000},
        {"no entries", {}, 0x9d000},
        {"unaligned end", {{0x10000, 0x12345, 1}}, 0x20000},
        // An EBDA below the top of low RAM: the area ends under it.
        {"RAM reaching past the ceiling", {{0, 0x9fc00, 1}}, 0x9c000, 0x9e000},
    };
    for (auto &c : cases) {
        e820(c.map);
        EXPECT_EQ(find_switch_area(&bp, c.ceiling), c.area) << c.what;
    }
}

TEST_F(PagingSwitch, E820CountAbove128IsClamped) {
    e820({{0, 0x40000, 1}});
    bp.e820_entries = 255;
    boot_e820_entry beyond{0x60000, 0x10000, E820_TYPE_RAM};
    // Plants a RAM entry where entry 128 would be. A walk trusting the count of 255 would choose
    // 0x6e000 from it instead of 0x3e000.
    std::memcpy(bp._pad8, &beyond, sizeof(beyond));
    EXPECT_EQ(find_switch_area(&bp, 0x9f000), 0x3e000u);
}

TEST_F(PagingSwitch, NoLa57OnlyScrubs) {
    cpu(7, false);
    set_command_line(bp, CMDLINE, "");
    // A known fill over the whole first MiB, so that a single stray write shows in the loop at the
    // end.
    std::memset(low, 0x5a, LOW_SIZE);
    // A nonzero sentinel marks a record whose unused fields were not cleared by the boot loader;
    // kbd_status stands for the fields that must then be zeroed.
    bp.sentinel = 0xff;
    bp.kbd_status = 0x12;
    bool called = false;
    // The hook refers to a local variable, so it may run only while this test is active.
    trampoline_fake() = [&](uint64_t, uint64_t) { called = true; };
    switch_paging_levels(&bp, TABLE_PAGE);
    EXPECT_EQ(bp.sentinel, 0) << "record not scrubbed";
    EXPECT_EQ(bp.kbd_status, 0) << "record not scrubbed";
    EXPECT_EQ(active_boot_params, &bp);
    EXPECT_FALSE(called);
    EXPECT_EQ(five_level_paging, 0);
    for (uint64_t i = 0; i < LOW_SIZE; i++)
        ASSERT_EQ(low[i], 0x5a) << std::hex << i;
}

TEST_F(PagingSwitch, AlreadyInWantedModeOnlySetsGlobals) {
    cpu(7, true);
    set_command_line(bp, CMDLINE, "");
    // CR4 with PAE (0x20) and LA57 (0x1000) set: five-level paging is already on, which is what
    // this CPU and command line ask for.
    cpu_fake().cr4 = 0x1020;
    bool called = false;
    trampoline_fake() = [&](uint64_t, uint64_t) { called = true; };
    switch_paging_levels(&bp, TABLE_PAGE);
    EXPECT_FALSE(called);
    EXPECT_EQ(five_level_paging, 1);
    EXPECT_EQ(top_level_shift, 48);
    EXPECT_EQ(entries_per_512g_table, 512);
}

// Plays the trampoline: checks the borrowed area as the copy would find it.
struct switch_observation {
    bool called = false;
    uint64_t code = 0, table = 0;
    uint32_t far_target = 0;
    bool code_matches = false;
    // A snapshot, needed because the low page holding the table is given back before
    // switch_paging_levels returns.
    uint64_t top[512] = {};
};

// Installs a hook that writes into obs, so obs must outlive the switch. low is captured by value.
void watch_switch(switch_observation &obs, const unsigned char *low) {
    trampoline_fake() = [&obs, low](uint64_t code, uint64_t table) {
        obs.called = true;
        obs.code = code;
        obs.table = table;
        obs.far_target = read32(low + code + TRAMPOLINE_FAR_JUMP_TARGET);
        std::vector<unsigned char> want(toggle_trampoline,
                                        toggle_trampoline + TRAMPOLINE_COPY_SIZE);
        // Builds the expected code from the master copy and the address actually used, so the
        // comparison covers both the copying and the patching.
        patch_trampoline_copy(want.data(), (uint32_t)code);
        obs.code_matches = std::memcmp(low + code, want.data(), TRAMPOLINE_COPY_SIZE) == 0;
        std::memcpy(obs.top, low + table, 4096);
        // Imitates the effect of the real code: the paging mode flips and CR3 points at the table
        // in low memory. The caller still has to move CR3 off that borrowed page.
        cpu_fake().cr4 ^= CR4_LA57;
        cpu_fake().cr3 = table;
    };
}

TEST_F(PagingSwitch, ToFiveLevels) {
    cpu(7, true);
    set_command_line(bp, CMDLINE, "console=ttyS0");
    e820({{0, 0x9fc00, E820_TYPE_RAM}, {0x100000, 0x1ff00000, E820_TYPE_RAM}});
    for (uint64_t i = 0; i < LOW_SIZE; i++)
        low[i] = (unsigned char)(i * 7);
    // Must follow the fill, which would overwrite these words, and precede the snapshot, so that
    // the restored memory is compared with them in place.
    bda(639, 0x9fc0);
    std::vector<unsigned char> before(low, low + LOW_SIZE);
    cpu_fake().cr4 = 0x20;
    cpu_fake().cr3 = TABLES | 0x8;
    switch_observation obs;
    watch_switch(obs, low);

    switch_paging_levels(&bp, TABLE_PAGE);

    ASSERT_TRUE(obs.called);
    EXPECT_EQ(switch_trampoline_area, 0x9d000u);
    // The table takes the first page of the area and the code the second.
    EXPECT_EQ(obs.code, 0x9e000u);
    EXPECT_EQ(obs.table, 0x9d000u);
    EXPECT_EQ(obs.far_target, 0x9e000u + 0x1d);
    EXPECT_TRUE(obs.code_matches);
    // The old four-level top becomes entry 0 of the new table. The flag bit from CR3 is carried
    // along and 0x67 marks the entry present, writable, user, accessed and dirty, giving
    // 0x900006f.
    EXPECT_EQ(obs.top[0], TABLES | 0x8 | 0x67);
    for (int i = 1; i < 512; i++)
        ASSERT_EQ(obs.top[i], 0u) << i;
    // The new table ends in the image's page, CR3 on it, low memory restored.
    EXPECT_EQ(std::memcmp(phys_ptr(TABLE_PAGE, 4096), obs.top, 4096), 0);
    // CR3 holds the bare page address; the 0x8 flag of the old value is gone.
    EXPECT_EQ(cpu_fake().cr3, TABLE_PAGE);
    // Covers the full MiB, including both borrowed pages.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), low));
    EXPECT_EQ(five_level_paging, 1);
}

TEST_F(PagingSwitch, ToFourLevels) {
    cpu(7, true);
    set_command_line(bp, CMDLINE, "no5lvl");
    // Keeps the BIOS data words out of the ceiling, which is then 0x9f000. With no e820 entries
    // the area lands at 0x9d000.
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    // Five-level top at TABLES whose entry 0 (with the no-execute bit and
    // the encryption bit) points to the four-level table at TABLES + 0x1000.
    memory_encryption_mask = 1ull << 47;
    // Spans two pages: indexes 0 to 511 are the five-level top, 512 to 1023 the four-level table
    // it points to.
    auto *top = phys_as<uint64_t>(TABLES, 0x2000);
    top[0] = (TABLES + 0x1000) | (1ull << 63) | (1ull << 47) | 0x63;
    // Distinct entries, so a copy from the wrong page or at a shifted position cannot match.
    for (int i = 0; i < 512; i++)
        top[512 + i] = 0x1000ull * i + 0x10000000 + 7;
    cpu_fake().cr4 = 0x1020;
    // The encryption bit is set here as well and must be masked off before the value serves as an
    // address.
    cpu_fake().cr3 = TABLES | (1ull << 47);
    switch_observation obs;
    watch_switch(obs, low);

    switch_paging_levels(&bp, TABLE_PAGE);

    ASSERT_TRUE(obs.called);
    EXPECT_EQ(switch_trampoline_area, 0x9f000u - 0x2000);
    // The lower table itself is copied, first to low memory and from there to the image's page.
    // Going down a level needs no new entries.
    EXPECT_EQ(std::memcmp(obs.top, top + 512, 4096), 0);
    EXPECT_EQ(std::memcmp(phys_ptr(TABLE_PAGE, 4096), top + 512, 4096), 0);
    EXPECT_EQ(cpu_fake().cr3, TABLE_PAGE);
    EXPECT_EQ(cpu_fake().cr4 & CR4_LA57, 0u);
    EXPECT_EQ(five_level_paging, 0);
    EXPECT_EQ(top_level_shift, 39);
}

// A missing command line counts against five levels, so a machine that starts with LA57 on is
// taken down to four.
TEST_F(PagingSwitch, NoCommandLineMeansNo5lvl) {
    cpu(7, true);
    cpu_fake().cr4 = 0x1020;
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    auto *top = phys_as<uint64_t>(TABLES, 0x2000);
    top[0] = (TABLES + 0x1000) | 0x63;
    cpu_fake().cr3 = TABLES;
    switch_observation obs;
    watch_switch(obs, low);
    switch_paging_levels(&bp, TABLE_PAGE);
    EXPECT_TRUE(obs.called) << "switched down to four levels";
    EXPECT_EQ(five_level_paging, 0);
}

} // namespace
