// Tests of the paging-level switch: the trampoline area, its copy and the 4-level/5-level table
// changes.
#include "firmware_stub/five_level_paging.h"

#include "cpu_ops_fake.h"
#include "fake_protocols.h"
#include "firmware_stub/stub_seams.h"
#include "gdt_load_fake.h"
#include "guest/loader_hooks.h"
#include "loader/paging_switch.h"
#include "phys_mem_fake.h"
#include "stub_test_env.h"
#include "tests/unit/loader/fakes/loader_fakes.h"

#include <cstring>

namespace {

constexpr uint64_t AREA = 0x7f000000;    // what the firmware hands out below 4 GiB
constexpr uint64_t LOW_TOP = 0x7e000000; // a four-level table below 4 GiB
constexpr uint64_t HIGH_TOP = 0x200000000;
constexpr uint64_t HIGH_PML4 = 0x300000000;
// CPUID leaf 7, subleaf 0 reports five-level paging in bit 16 of ECX, the third register in the
// arrays that cpu() fills.
constexpr uint32_t LA57_BIT = 1u << 16;
constexpr uint64_t IF = 1u << 9;
constexpr uint64_t PCIDE = 1u << 17;
// Bit 47 lies inside the address field of a page-table entry, so masking off the flag bits alone
// does not remove it.
constexpr uint64_t C_BIT = 1ull << 47;

struct low_allocator {
    efi_status status = EFI_SUCCESS;
    struct request {
        uint32_t kind;
        // max is what the caller left in *address, which for a max-address allocation is the upper
        // limit.
        uint64_t max, pages;
    };
    std::vector<request> requests;
    unsigned char *memory = nullptr;
};
// The firmware table takes a plain function pointer with no context argument, so allocate_low
// finds the fixture's allocator here. SetUp must set it before the first allocation.
low_allocator *alloc;

// The request is recorded before the status is looked at, so refused allocations count too. On
// refusal *address stays as the caller set it.
EFIAPI efi_status allocate_low(uint32_t kind, uint32_t, efi_uintn pages, efi_u64 *address) {
    alloc->requests.push_back({kind, *address, pages});
    if (alloc->status != EFI_SUCCESS)
        return alloc->status;
    alloc->memory = phys_fake_alloc(AREA, pages * 4096);
    // The 0xa5 fill makes untouched bytes visible: zeros found later in the table page must have
    // been written, and an unused table page still reads 0xa5a5a5a5a5a5a5a5.
    std::memset(alloc->memory, 0xa5, pages * 4096);
    *address = AREA;
    return EFI_SUCCESS;
}

// State at the moment the trampoline is entered. gdt_loads is the number of loads so far, so 1
// proves that the table was loaded before the call and not after it.
struct call {
    uint64_t code, top;
    uint64_t flags;
    size_t gdt_loads;
};

// The trampoline clears CR0.PG, which the processor refuses with #GP while
// CR4.PCIDE is set.
struct general_protection {};

// Runs the paging code against a fake processor and a recording trampoline. The recording
// trampoline changes no registers, so CR4.LA57 keeps the value the test gave it even after a
// switch.
struct five_level_paging_test : stub_test {
    low_allocator low;
    fake_memory_attribute attribute;
    std::vector<call> calls;

    void SetUp() override {
        stub_test::SetUp();
        cpu_fake_reset();
        memory_encryption_mask = 0;
        gdt_loads().clear();
        native64 = 1;
        trampoline_copy = 0;
        efi_memory_attribute = nullptr;
        efi_dxe_services = nullptr;
        alloc = &low;
        fw.bs.allocate_pages = allocate_low;
        trampoline_fake() = [this](uint64_t code, uint64_t top) {
            // Throwing makes any test that enters the trampoline with PCIDE still set fail, not
            // just the ones written for PCIDE.
            if (cpu_fake().cr4 & PCIDE)
                throw general_protection{};
            calls.push_back({code, top, cpu_fake().flags, gdt_loads().size()});
        };
    }
    void TearDown() override {
        native64 = 1;
        trampoline_copy = 0;
        efi_memory_attribute = nullptr;
        // The lambda captures this, so it has to go before the fixture is destroyed.
        trampoline_fake() = nullptr;
    }
    // Leaf 7 is filled in whatever max_leaf says. With max_leaf 6 and la57 true, only a check of
    // leaf 0 first keeps the code from believing the bit.
    void cpu(uint32_t max_leaf, bool la57) {
        cpu_fake().cpuid[{0, 0}] = {max_leaf, 0, 0, 0};
        cpu_fake().cpuid[{7, 0}] = {0, 0, la57 ? LA57_BIT : 0, 0};
    }
    // The area's first page holds the code and its second the new top table. The pointer is usable
    // only after a successful allocation, since low.memory is null until then.
    uint64_t *table_page() { return reinterpret_cast<uint64_t *>(low.memory + 0x1000); }
};

// Each case after the first changes one condition of it. Having no use for the area is a success
// with trampoline_copy left at 0, not an error.
TEST_F(five_level_paging_test, area_is_made_only_for_la57_on_64_bit_firmware) {
    struct {
        const char *name;
        uint8_t native;
        uint32_t max_leaf;
        bool la57;
        bool made;
    } cases[] = {
        {"LA57, 64-bit firmware", 1, 7, true, true},
        {"no LA57", 1, 7, false, false},
        {"leaf 7 beyond the highest leaf", 1, 6, true, false},
        {"32-bit firmware", 0, 7, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        low.requests.clear();
        trampoline_copy = 0;
        native64 = c.native;
        cpu(c.max_leaf, c.la57);
        EXPECT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
        EXPECT_EQ(trampoline_copy, c.made ? AREA : 0);
        ASSERT_EQ(low.requests.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_EQ(low.requests[0].kind, uint32_t{EFI_ALLOCATE_MAX_ADDRESS});
            // The trampoline runs with paging off in 32-bit code, so both its page and the table
            // that it loads into CR3 must have addresses that fit in 32 bits.
            EXPECT_EQ(low.requests[0].max, 0xffffffffu);
            EXPECT_EQ(low.requests[0].pages, 2u);
        }
    }
}

TEST_F(five_level_paging_test, copy_is_patched_padded_and_made_executable) {
    cpu(7, true);
    efi_memory_attribute = &attribute;
    ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    const unsigned char *code = low.memory;
    // Only the four bytes of the far jump's target may differ from the template.
    for (unsigned i = 0; i < TRAMPOLINE_CODE_SIZE; i++) {
        if (i < TRAMPOLINE_FAR_JUMP_TARGET || i >= TRAMPOLINE_FAR_JUMP_TARGET + 4) {
            ASSERT_EQ(code[i], toggle_trampoline[i]) << i;
        }
    }
    uint32_t target;
    std::memcpy(&target, code + TRAMPOLINE_FAR_JUMP_TARGET, 4);
    // The jump takes an absolute address, so the offset 0x1d is rebased to the copy: 0x7f000000 +
    // 0x1d = 0x7f00001d.
    EXPECT_EQ(target, AREA + 0x1d);
    for (unsigned i = TRAMPOLINE_CODE_SIZE; i < 0x1000; i++)
        ASSERT_EQ(code[i], 0x90) << i;
    // Read-only is set before no-execute is cleared, so the page is not writable and executable at
    // once. The range is one page: the table page behind it must stay writable, because the switch
    // fills it in later.
    ASSERT_EQ(attribute.calls.size(), 2u);
    EXPECT_TRUE(attribute.calls[0].set);
    EXPECT_EQ(attribute.calls[0].base, AREA);
    EXPECT_EQ(attribute.calls[0].length, 0x1000u);
    EXPECT_EQ(attribute.calls[0].attributes, EFI_MEMORY_RO);
    EXPECT_FALSE(attribute.calls[1].set);
    EXPECT_EQ(attribute.calls[1].attributes, EFI_MEMORY_XP);
}

TEST_F(five_level_paging_test, failed_protection_is_ignored) {
    cpu(7, true);
    efi_memory_attribute = &attribute;
    attribute.set_status = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    EXPECT_EQ(trampoline_copy, AREA);
}

TEST_F(five_level_paging_test, failed_allocation_passes_its_status_on) {
    cpu(7, true);
    low.status = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(efi_setup_5level_paging(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(trampoline_copy, 0u);
    EXPECT_TRUE(fw.leftovers().empty());
    // Nothing to switch through later.
    cpu_fake().cr4 = CR4_LA57;
    // LA57 on together with no5lvl would call for a switch, so only the zero trampoline_copy can
    // hold it back.
    stub_options.no5lvl = true;
    efi_switch_paging_levels();
    EXPECT_TRUE(calls.empty());
}

// The boot fails at once, with its message, giving back what the PE entry took.
TEST_F(five_level_paging_test, failed_allocation_fails_the_boot) {
    cpu(7, true);
    low.status = EFI_OUT_OF_RESOURCES;
    boot_params bp{};
    fw.bs.allocate_pages = allocate_low;
    // The fake firmware's Exit throws firmware_exit, which is how control gets back here; FAIL is
    // reached only if the entry point returns.
    try {
        efi_stub_entry(fw.image_handle(), fw.system_table(), &bp);
        FAIL() << "efi_stub_entry returned";
    } catch (const firmware_exit &e) {
        EXPECT_EQ(e.status, EFI_OUT_OF_RESOURCES);
    }
    EXPECT_EQ(fw.console_lines(), "EFI stub: ERROR: efi_setup_5level_paging() failed!\n"
                                  "EFI stub: ERROR: efi_stub_entry() failed!\n");
    EXPECT_TRUE(fw.leftovers().empty());
}

// With an area present, a switch is due exactly when no5lvl equals in_five: (false, false) goes up
// and (true, true) goes down, while the mixed pairs are already at the wanted level.
TEST_F(five_level_paging_test, switch_happens_only_when_the_level_must_change) {
    struct {
        const char *name;
        bool no5lvl, in_five, area;
        bool switched;
    } cases[] = {
        {"four levels, five wanted", false, false, true, true},
        {"four levels, no5lvl", true, false, true, false},
        {"five levels, no5lvl", true, true, true, true},
        {"five levels, five wanted", false, true, true, false},
        {"no area", false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        cpu(7, true);
        trampoline_copy = 0;
        if (c.area) {
            ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
        }
        // CR3 must point at backed memory, because the switch down reads the first entry of the
        // current top table.
        phys_fake_alloc(LOW_TOP, 0x1000);
        cpu_fake().cr3 = LOW_TOP;
        cpu_fake().cr4 = c.in_five ? CR4_LA57 : 0;
        stub_options.no5lvl = c.no5lvl;
        efi_switch_paging_levels();
        EXPECT_EQ(calls.size(), c.switched ? 1u : 0u);
        if (!c.switched) {
            EXPECT_TRUE(gdt_loads().empty());
        }
        // A load left over from a switched case would fail the emptiness check of the next case
        // that does not switch.
        gdt_loads().clear();
    }
}

TEST_F(five_level_paging_test, to_five_levels_the_current_top_becomes_entry_0) {
    cpu(7, true);
    ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    cpu_fake().cr3 = HIGH_TOP | 0x18;
    cpu_fake().flags = 0x202;
    efi_switch_paging_levels();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, AREA);
    EXPECT_EQ(calls[0].top, AREA + 0x1000);
    // 0x67 is present, writable, user, accessed and dirty. The 0x18 in CR3 must be gone:
    // 0x200000018 becomes 0x200000067.
    EXPECT_EQ(table_page()[0], HIGH_TOP | 0x67);
    // Left at the 0xa5 fill, these entries would have their present bit set and map garbage.
    for (unsigned i = 1; i < 512; i++)
        ASSERT_EQ(table_page()[i], 0u) << i;
    // Loaded before the call: the three-entry table the trampoline's
    // selectors index.
    ASSERT_EQ(gdt_loads().size(), 1u);
    EXPECT_EQ(calls[0].gdt_loads, 1u);
    // The limit is the size less one: three 8-byte entries make 24 bytes, so 0x17.
    EXPECT_EQ(gdt_loads()[0].size, 0x17);
    EXPECT_EQ(gdt_loads()[0].address, reinterpret_cast<uint64_t>(paging_switch_gdt));
    EXPECT_EQ(paging_switch_gdt[0], 0u);
    // Entry 1 is a 32-bit code segment (D set) for the stretch with paging off; entry 2 is a
    // 64-bit one (L set) for the way back to long mode.
    EXPECT_EQ(paging_switch_gdt[1], 0x00cf9b000000ffffull);
    EXPECT_EQ(paging_switch_gdt[2], 0x00af9b000000ffffull);
    // Interrupts held off across the call, then as they were.
    EXPECT_EQ(calls[0].flags & IF, 0u);
    EXPECT_EQ(cpu_fake().flags, 0x202u);
}

// The new entry takes CR3's table address and nothing else: no PCID, no
// cache bits, no control bits above the address. An encryption bit is part
// of the address (the table is read encrypted) and stays.
TEST_F(five_level_paging_test, the_new_top_entry_holds_only_the_table_address_of_cr3) {
    struct {
        const char *name;
        uint64_t cr3, cr4, entry;
    } const cases[] = {
        {"PCID 0x18 with PCIDE", HIGH_TOP | 0x18, PCIDE, HIGH_TOP | 0x67},
        {"PCID 0xfff with PCIDE", HIGH_TOP | 0xfff, PCIDE, HIGH_TOP | 0x67},
        {"cache bits without PCIDE", LOW_TOP | 0x18, 0, LOW_TOP | 0x67},
        {"bits above the address", HIGH_TOP | (3ull << 61), 0, HIGH_TOP | 0x67},
        {"encryption bit", HIGH_TOP | C_BIT | 0x8, PCIDE, HIGH_TOP | C_BIT | 0x67},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        trampoline_copy = 0;
        cpu(7, true);
        // The mask is set in all cases but only the last has the bit in CR3. The entry must
        // therefore carry it over from CR3 and not add it from the mask.
        memory_encryption_mask = C_BIT;
        ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
        cpu_fake().cr3 = c.cr3;
        // 0x20 is CR4.PAE, set so that the check below can tell clearing PCIDE alone from clearing
        // the whole register.
        cpu_fake().cr4 = c.cr4 | 0x20;
        efi_switch_paging_levels();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(table_page()[0], c.entry);
        // PCIDE stays off for the kernel core; nothing else of CR4 changed.
        EXPECT_EQ(cpu_fake().cr4, 0x20u);
    }
}

// A switch to four levels on firmware that runs with PCIDs goes through
// as well: PCIDE is off before paging is.
TEST_F(five_level_paging_test, pcide_is_cleared_before_paging_goes_off) {
    cpu(7, true);
    ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
    auto *top5 = reinterpret_cast<uint64_t *>(phys_fake_alloc(HIGH_TOP, 0x1000));
    top5[0] = LOW_TOP | 0x67;
    // The PCID in the low bits has to be masked off before the table is read, or entry 0 would be
    // fetched from 0x200000001.
    cpu_fake().cr3 = HIGH_TOP | 0x1;
    cpu_fake().cr4 = CR4_LA57 | PCIDE;
    stub_options.no5lvl = true;
    efi_switch_paging_levels();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].top, LOW_TOP);
    EXPECT_EQ(cpu_fake().cr4, CR4_LA57);
}

TEST_F(five_level_paging_test, to_four_levels_the_first_fourth_level_table_becomes_the_top) {
    // CR3 is loaded from 32-bit code, so a table at 0x300000000 has to be copied down, while one
    // at 0x7e000000 serves as it is. Were the encryption bit kept in the comparison, that low
    // table would look like 0x80007e000000 and be copied needlessly.
    struct {
        const char *name;
        uint64_t entry0;
        uint64_t top;
        bool copied;
    } cases[] = {
        {"below 4 GiB: used in place", LOW_TOP | 0x67, LOW_TOP, false},
        {"above 4 GiB: copied below", HIGH_PML4 | 0x63, AREA + 0x1000, true},
        {"no-execute bit is not an address bit", HIGH_PML4 | 0x8000000000000063ull, AREA + 0x1000,
         true},
        // The tables are reached at their plain address.
        {"encryption bit, below 4 GiB", LOW_TOP | C_BIT | 0x67, LOW_TOP, false},
        {"encryption bit, above 4 GiB", HIGH_PML4 | C_BIT | 0x63, AREA + 0x1000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        trampoline_copy = 0;
        cpu(7, true);
        ASSERT_EQ(efi_setup_5level_paging(), EFI_SUCCESS);
        auto *top5 = reinterpret_cast<uint64_t *>(phys_fake_alloc(HIGH_TOP, 0x1000));
        top5[0] = c.entry0;
        auto *pml4 = reinterpret_cast<uint64_t *>(phys_fake_alloc(HIGH_PML4, 0x1000));
        // Each entry has its own value, so a short or shifted copy fails the comparison.
        for (unsigned i = 0; i < 512; i++)
            pml4[i] = 0x1000000ull * i | 0x83;
        memory_encryption_mask = C_BIT;
        cpu_fake().cr3 = HIGH_TOP | C_BIT;
        cpu_fake().cr4 = CR4_LA57;
        stub_options.no5lvl = true;
        efi_switch_paging_levels();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].top, c.top);
        if (c.copied) {
            EXPECT_EQ(std::memcmp(table_page(), pml4, 0x1000), 0);
        } else {
            EXPECT_EQ(table_page()[0], 0xa5a5a5a5a5a5a5a5ull) << "table page left alone";
        }
    }
}

} // namespace
