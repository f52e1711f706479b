// Tests of the loader's IDT, the page-fault and NMI handlers and the fault report.
#include "loader/exceptions.h"

#include "guest/loader_hooks.h"
#include "loader/ident_map.h"
#include "tests/unit/loader/loader_test_env.h"

// Tests the handlers in two ways: some tests call them directly with a hand-made pt_regs, others
// go through the real entry stubs with run_exception_stub, which takes the register values in an
// array and leaves there what the stub returned with. Code under test works on globals such as
// loader_idt, table_page_pool and identity_top_table, so SetUp rebuilds these before a test, and
// tests that loop over cases needing fresh tables call it again. Results are read back from the
// gates, the page tables, the console text and the calls that the fakes recorded.
extern "C" void run_exception_stub(void (*stub)(void), uint64_t *regs, uint64_t error_code,
                                   int push_error_code);

namespace {

// Physical address of the fake memory that page tables are taken from. It lies apart from the
// addresses the tests fault on.
constexpr uint64_t POOL = 0x8000000;
// Where the fake says the image begins. Tests set regs.ip to HEAD plus an offset, and the report
// must print just the offset: HEAD + 0x1234 gives 0x1234.
constexpr uint64_t HEAD = 0x3c17000;

struct Exceptions : ::testing::Test {
    void SetUp() override {
        reset_loader_test_env();
        std::memset(loader_idt, 0, sizeof(loader_idt));
        // The limit is the table size less one: 32 gates of 16 bytes are 512 bytes, so 0x1ff. The
        // address starts at 0, so a test sees whether the install routine fills it in.
        loader_idt_desc = {0x1ff, 0};
        stray_nmi_count = 0;
        image_addresses_fake().head = HEAD;
        // Four-level paging: address bits from 39 up index the top table, and the level between it
        // and the 512 GiB tables is folded to one entry. These three values must agree with each
        // other.
        five_level_paging = 0;
        top_level_shift = 39;
        entries_per_512g_table = 1;
        phys_fake_alloc(POOL, 8 * 4096);
        table_page_pool = {POOL, 8 * 4096, 0};
        identity_map_info = {};
        identity_map_info.alloc_pgt_page = take_table_page;
        identity_map_info.context = &table_page_pool;
        identity_map_info.page_flag = IDENTITY_LEAF_FLAGS;
        identity_map_info.kernpg_flag = IDENTITY_TABLE_FLAGS;
        // Needs the pool set up above. It takes the first page, so table_page_pool.used is 4096
        // from here on, which the tests of refused addresses compare against.
        identity_top_table = take_table_page(&table_page_pool);
    }
    uint64_t gate_handler(unsigned v) {
        const gate_struct &g = loader_idt[v];
        // A gate splits the handler address into bits 0-15, 16-31 and 32-63: 0x1122334455667788 is
        // held as 0x7788, 0x5566 and 0x11223344. Without the casts the shifts would be done in 32
        // bits and lose the upper part.
        return g.offset_low | (uint64_t)g.offset_middle << 16 | (uint64_t)g.offset_high << 32;
    }
    // The 2 MiB-level entry for address, 0 when its tables are absent.
    uint64_t leaf(uint64_t address) {
        // Each level is indexed by nine address bits. For 0x12345678 the indexes are 0, 0 and
        // 0x91. The walk starts at bit 39, so it fits four-level tables only; the five-level cases
        // below check the pool instead.
        uint64_t e = phys_as<uint64_t>(identity_top_table, 4096)[(address >> 39) & 511];
        if (!(e & 1))
            return 0;
        // The mask keeps bits 12 to 51, the frame address, and drops the flag bits at both ends of
        // the entry.
        e = phys_as<uint64_t>(e & ~0xfffull & 0xfffffffffffffull, 4096)[(address >> 30) & 511];
        if (!(e & 1))
            return 0;
        return phys_as<uint64_t>(e & ~0xfffull & 0xfffffffffffffull, 4096)[(address >> 21) & 511];
    }
};

TEST_F(Exceptions, GateEncoding) {
    gate_struct g = make_loader_gate(0x1122334455667788ull);
    // In memory order: offset bits 0-15, code selector 0x10, a zero byte for no separate interrupt
    // stack, 0x8f for a present ring 0 trap gate, then offset bits 16-31 and 32-63 and four
    // reserved zero bytes.
    const unsigned char want[16] = {0x88, 0x77, 0x10, 0x00, 0x00, 0x8f, 0x66, 0x55,
                                    0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&g, want, 16), 0);
}

TEST_F(Exceptions, EarlyVectors) {
    install_early_vc_vector();
    EXPECT_EQ(loader_idt_desc.address, (uint64_t)loader_idt);
    EXPECT_EQ(gate_handler(29), (uint64_t)&early_vc_entry_stub);
    EXPECT_EQ(gate_handler(2), (uint64_t)&early_nmi_entry_stub);
    for (unsigned v : {2, 29}) {
        // Both attribute bytes read as one little-endian word: 0x8f in the upper byte has the
        // present bit, bit 15, set.
        EXPECT_EQ(loader_idt[v].bits, 0x8f00) << v;
        EXPECT_EQ(loader_idt[v].segment, 0x10) << v;
    }
    // Must stop the test on failure, since loads[0] is read next.
    ASSERT_EQ(idt_fake().loads.size(), 1u);
    EXPECT_EQ(idt_fake().loads[0].size, 0x1ff);
    EXPECT_EQ(idt_fake().loads[0].address, (uint64_t)loader_idt);
    for (unsigned v = 0; v < LOADER_IDT_ENTRIES; v++) {
        if (v != 2 && v != 29) {
            EXPECT_EQ(loader_idt[v].bits, 0) << v;
        }
    }
}

TEST_F(Exceptions, FaultVectors) {
    // Without SEV-ES, vector 29 is not present at all (all 16 bytes zero),
    // not a present gate to address 0.
    struct {
        // Bit 0 stands for SEV and bit 1 for SEV-ES. Values 3 and 7 have bit 1 set and expect a
        // handler; 0 and 1 do not.
        uint64_t sev_status;
        uint64_t vc_handler;
        uint16_t vc_bits;
    } cases[] = {{0, 0, 0},
                 {1, 0, 0},
                 {3, (uint64_t)&full_vc_entry_stub, 0x8f00},
                 {7, (uint64_t)&full_vc_entry_stub, 0x8f00}};
    for (auto &c : cases) {
        // Clears the gates of the previous case, and so has to come before the case's own
        // settings.
        SetUp();
        sev_status_bits = c.sev_status;
        // Gives vector 29 a present gate first, so the cases without SEV-ES show that
        // install_fault_vectors removes it rather than merely leaving it out.
        install_early_vc_vector();
        loader_idt_desc.address = 0x1234; // as left in the image's old copy
        install_fault_vectors();
        EXPECT_EQ(loader_idt_desc.address, (uint64_t)loader_idt);
        EXPECT_EQ(gate_handler(14), (uint64_t)&page_fault_entry_stub);
        EXPECT_EQ(gate_handler(2), (uint64_t)&nmi_entry_stub);
        EXPECT_EQ(gate_handler(13), (uint64_t)&general_protection_entry_stub);
        EXPECT_EQ(loader_idt[13].bits, 0x8f00);
        EXPECT_EQ(gate_handler(29), c.vc_handler) << c.sev_status;
        EXPECT_EQ(loader_idt[29].bits, c.vc_bits) << c.sev_status;
        if (!c.vc_bits) {
            const gate_struct empty{};
            // Compares the whole gate, because a leftover selector would escape the two checks
            // above.
            EXPECT_EQ(std::memcmp(&loader_idt[29], &empty, sizeof empty), 0) << c.sev_status;
        }
        for (unsigned v = 0; v < LOADER_IDT_ENTRIES; v++) {
            if (v != 2 && v != 13 && v != 14 && v != 29) {
                EXPECT_EQ(loader_idt[v].bits, 0) << v;
            }
        }
        EXPECT_EQ(idt_fake().loads.back().address, (uint64_t)loader_idt);
    }
}

TEST_F(Exceptions, TeardownRetiresGhcbThenEmptiesTable) {
    install_fault_vectors();
    // Forgets what the installation recorded, so that only the teardown's calls and table loads
    // are counted.
    guest_hooks().calls.clear();
    size_t loads = idt_fake().loads.size();
    teardown_exception_table();
    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{"retire"}));
    ASSERT_EQ(idt_fake().loads.size(), loads + 1);
    // With limit 0 no whole gate fits in the table, so the CPU can deliver no exception from here
    // until another table is loaded.
    EXPECT_EQ(idt_fake().loads.back().size, 0);
    EXPECT_EQ(idt_fake().loads.back().address, 0u);
    EXPECT_EQ(loader_idt_desc.size, 0);
}

TEST_F(Exceptions, PageFaultMapsTheTwoMiBAround) {
    pt_regs regs{};
    for (uint64_t error : {0ull, 2ull, 0x10ull}) { // read, write, instruction fetch
        // The shift puts each fault in a different GiB: 0x12345678, 0x92345678 and 0x412345678. No
        // case can then pass on a mapping made by an earlier one.
        uint64_t address = 0x12345678 + (error << 30);
        idt_fake().cr2 = address;
        handle_page_fault(&regs, error);
        // The address is rounded down to 2 MiB, so 0x12345678 must be mapped by an entry for
        // 0x12200000. The next region must stay unmapped.
        EXPECT_EQ(leaf(address), (address & ~0x1fffffull) | IDENTITY_LEAF_FLAGS) << error;
        EXPECT_EQ(leaf(address + 0x200000), 0u);
    }
    EXPECT_EQ(console_text(), "");
}

TEST_F(Exceptions, UncurableFaultsAreReported) {
    struct {
        // Error code bits: 1 is a fault on a present page, 2 a write, 4 user mode, 8 a reserved
        // bit set in a table entry. Mapping the page again cures none of 1, 4 and 8. The GHCB page
        // 0x12345000 holds the faulting 0x12345678, yet with error 3 the general headline wins, so
        // the error bits are judged first.
        uint64_t error;
        uint64_t ghcb;
        const char *headline;
    } cases[] = {
        {3, 0, "Unexpected page-fault:"},
        {1, 0, "Unexpected page-fault:"},
        {4, 0, "Unexpected page-fault:"},
        {8, 0, "Unexpected page-fault:"},
        {0, 0x12345000, "Page-fault on GHCB page:"},
        {3, 0x12345000, "Unexpected page-fault:"},
    };
    for (auto &c : cases) {
        console_text().clear();
        guest_hooks().ghcb_page = c.ghcb;
        idt_fake().cr2 = 0x12345678;
        pt_regs regs{};
        regs.ip = HEAD + 0x1234;
        char code[17];
        std::snprintf(code, sizeof(code), "%016llx", (unsigned long long)c.error);
        EXPECT_FATAL(handle_page_fault(&regs, c.error), "Stopping.\n");
        EXPECT_EQ(console_text(), std::string(c.headline) + "\nError Code: " + code +
                                      "\nCR2: 0x0000000012345678"
                                      "\nRIP relative to _head: 0x0000000000001234\n"
                                      "\n\nStopping.\n\n\n -- System halted")
            << c.error;
        EXPECT_EQ(leaf(0x12345678), 0u) << "nothing mapped";
    }
}

// Faults that no mapping cures: the region wraps, or lies beyond what the
// tables can reach (a 2 MiB region ending at the limit is still mapped).
TEST_F(Exceptions, UnmappableRegionsAreReported) {
    struct {
        const char *what;
        bool five;
        // The last page lies in the region starting at 0xffffffffffe00000, whose end wraps to 0.
        // Address (1 << 47) - 1 lies in a region ending exactly at 1 << 47, so it is accepted.
        uint64_t address;
        bool refused;
    } cases[] = {
        {"the last page of the address space", false, 0xfffffffffffff000, true},
        {"the upper canonical half", false, 0xffff800000000000, true},
        {"just above the lower half", false, 1ull << 47, true},
        {"the last region of the lower half", false, (1ull << 47) - 1, false},
        {"five levels reach above 128 TiB", true, 1ull << 47, false},
        {"but not past the frame field", true, 1ull << 52, true},
    };
    for (auto &c : cases) {
        SetUp();
        // Set after SetUp, which goes back to four levels. All three values change together.
        five_level_paging = c.five;
        top_level_shift = c.five ? 48 : 39;
        entries_per_512g_table = c.five ? 512 : 1;
        console_text().clear();
        idt_fake().cr2 = c.address;
        pt_regs regs{};
        regs.ip = HEAD + 0x40;
        if (c.refused) {
            SCOPED_TRACE(c.what);
            EXPECT_FATAL(handle_page_fault(&regs, 0), "Stopping.\n");
            char cr2[17];
            std::snprintf(cr2, sizeof(cr2), "%016llx", (unsigned long long)c.address);
            EXPECT_EQ(console_text(), std::string("Page-fault at an address that cannot be mapped:"
                                                  "\nError Code: 0000000000000000\nCR2: 0x") +
                                          cr2 +
                                          "\nRIP relative to _head: 0x0000000000000040\n"
                                          "\n\nStopping.\n\n\n -- System halted")
                << c.what;
            // Only the top table from SetUp is in use: the refusal comes before any table is
            // allocated.
            EXPECT_EQ(table_page_pool.used, 4096u) << c.what << ": no table taken";
        } else {
            handle_page_fault(&regs, 0);
            EXPECT_EQ(console_text(), "") << c.what;
            EXPECT_GT(table_page_pool.used, 4096u) << c.what << ": tables made";
        }
    }
}

TEST_F(Exceptions, GeneralProtectionFaultIsReported) {
    // A general-protection fault does not write CR2, so the report shows whatever value was there
    // before.
    idt_fake().cr2 = 0x2000;
    pt_regs regs{};
    regs.ip = HEAD + 0x777;
    EXPECT_FATAL(handle_general_protection(&regs, 0x18), "Stopping.\n");
    EXPECT_EQ(console_text(), "Unexpected general-protection fault:\nError Code: 0000000000000018"
                              "\nCR2: 0x0000000000002000"
                              "\nRIP relative to _head: 0x0000000000000777\n"
                              "\n\nStopping.\n\n\n -- System halted");
}

TEST_F(Exceptions, NoTablePageLeftStops) {
    // The top table already exists, so the fault gets as far as asking for a lower table and fails
    // there.
    table_page_pool.used = table_page_pool.size;
    idt_fake().cr2 = 0x40000000;
    pt_regs regs{};
    EXPECT_FATAL(handle_page_fault(&regs, 0), "Error: kernel_ident_mapping_init() failed\n");
}

// pt_regs order, r15 first.
enum { R15, R14, R13, R12, BP, BX, R11, R10, R9, R8, AX, CX, DX, SI, DI, NREGS };

TEST_F(Exceptions, EntryStubBuildsAndReloadsTheFrame) {
    uint64_t regs[NREGS];
    // Different values, so two registers swapped in the frame would show.
    for (int i = 0; i < NREGS; i++)
        regs[i] = 0x1000 + i;
    pt_regs seen{};
    uint64_t seen_code = 0;
    guest_hooks().on_vc = [&](pt_regs *frame, uint64_t code) {
        seen = *frame;
        seen_code = code;
        // Changing the frame proves that the stub reloads registers from it: AX and DI must come
        // back changed and the other registers as they went in.
        frame->ax = 0xa0a0;
        frame->di = 0xd1d1;
    };
    run_exception_stub(full_vc_entry_stub, regs, 0x72, 1);

    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{"vc_full"}));
    EXPECT_EQ(seen_code, 0x72u);
    EXPECT_EQ(seen.orig_ax, 0x72u);
    const uint64_t frame_regs[NREGS] = {seen.r15, seen.r14, seen.r13, seen.r12, seen.bp,
                                        seen.bx,  seen.r11, seen.r10, seen.r9,  seen.r8,
                                        seen.ax,  seen.cx,  seen.dx,  seen.si,  seen.di};
    for (int i = 0; i < NREGS; i++)
        EXPECT_EQ(frame_regs[i], 0x1000u + i) << i;
    uint16_t cs, ss;
    // The return from the stub reloads CS and SS from the frame, so they must be this process's
    // own selectors.
    asm("mov %%cs, %0; mov %%ss, %1" : "=r"(cs), "=r"(ss));
    EXPECT_EQ(seen.cs, cs);
    EXPECT_EQ(seen.ss, ss);
    for (int i = 0; i < NREGS; i++)
        EXPECT_EQ(regs[i], i == AX ? 0xa0a0u : i == DI ? 0xd1d1u : 0x1000u + i) << i;
}

TEST_F(Exceptions, NmiStubCountsWithoutErrorCode) {
    uint64_t regs[NREGS];
    // Values with the upper bits set, so a register saved or restored as 32 bits would show.
    for (int i = 0; i < NREGS; i++)
        regs[i] = ~(uint64_t)i;
    // The CPU pushes no error code for an NMI, hence the final 0. A stub that expected one would
    // return through a frame shifted by eight bytes.
    run_exception_stub(nmi_entry_stub, regs, 0, 0);
    run_exception_stub(nmi_entry_stub, regs, 0, 0);
    EXPECT_EQ(stray_nmi_count, 2);
    for (int i = 0; i < NREGS; i++)
        EXPECT_EQ(regs[i], ~(uint64_t)i) << i;
}

// Before the moved image counts them, an NMI returns at once and changes nothing.
TEST_F(Exceptions, EarlyNmiStubOnlyReturns) {
    uint64_t regs[NREGS];
    for (int i = 0; i < NREGS; i++)
        regs[i] = 0x5a5a0000u + i;
    run_exception_stub(early_nmi_entry_stub, regs, 0, 0);
    EXPECT_EQ(stray_nmi_count, 0);
    for (int i = 0; i < NREGS; i++)
        EXPECT_EQ(regs[i], 0x5a5a0000u + i) << i;
}

TEST_F(Exceptions, PageFaultStubPassesTheErrorCode) {
    uint64_t regs[NREGS] = {};
    idt_fake().cr2 = 0x7654321;
    // A page fault pushes an error code even when it is 0, so the last argument is 1. The fault at
    // 0x7654321 maps the region from 0x7600000.
    run_exception_stub(page_fault_entry_stub, regs, 0, 1);
    EXPECT_EQ(leaf(0x7654321), 0x7600000u | IDENTITY_LEAF_FLAGS);

    guest_hooks().on_vc = [&](pt_regs *frame, uint64_t code) {
        EXPECT_EQ(code, 0x7bu);
        EXPECT_EQ(frame->orig_ax, 0x7bu);
    };
    run_exception_stub(early_vc_entry_stub, regs, 0x7b, 1);
    // The full and the early stub both reach on_vc; the recorded name tells which handler ran. The
    // page fault before it left no call in the list.
    EXPECT_EQ(guest_hooks().calls, (std::vector<std::string>{"vc_early"}));
}

} // namespace
