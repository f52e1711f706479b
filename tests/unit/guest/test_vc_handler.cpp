// The two #VC handlers: CPUID through the first stage, and the second
// stage's GHCB handling, instruction fetch and decode, CPUID, RDTSC and
// RDTSCP, on the scripted hypervisor.
#include "guest/sev_cpuid.h"
#include "tests/unit/guest/ident_tables_fixture.h"
#include "tests/unit/guest/vc_test_env.h"

#include <map>

namespace {

// With this CR4 bit clear XGETBV is unavailable, so XCR0 has to be reported as its reset value 1.
// FullCpuidFromHypervisor runs both settings, and FullCpuidRefused needs the bit set for its XCR0
// to count.
constexpr uint64_t CR4_OSXSAVE = 1ull << 18;

// The first-stage tests script their hypervisor through hv and the MSR protocol, the second-stage
// ones through VcTest's answer, and read back what the guest sent from exits. Tests that loop over
// a table call SetUp again for each row, so a row starts with zeroed registers, no recorded exits
// and no scripted answers.
struct VcHandler : VcTest {
    // The hypervisor's CPUID answers through the MSR protocol, by leaf.
    std::map<uint32_t, regs4> hv;
    // The bits ORed into the low end of each reply; 0x005 is the protocol's CPUID response code.
    // SetUp does not reset it, so a loop that changes it must assign it for each row.
    uint64_t msr_cpuid_code = 0x005;

    void SetUp() override {
        VcTest::SetUp();
        hv.clear();
        // A request carries the leaf in bits 63:32 and the wanted register in bits 31:30, with 0
        // to 3 meaning eax, ebx, ecx and edx. The reply returns that one register in its upper
        // half and echoes the register number. For leaf 0x80000000 and register 1 it is ebx << 32
        // | 0x40000000 | 0x005.
        sev_fake().msr_protocol[0x004] = [this](uint64_t req) {
            // A leaf that no test scripted is inserted here with all registers zero, so it reads
            // as zeros rather than failing.
            const regs4 &r = hv[(uint32_t)(req >> 32)];
            uint32_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
            return (uint64_t)v[(req >> 30) & 3] << 32 | (req & 0xc0000000) | msr_cpuid_code;
        };
    }
    void cpuid_in(uint32_t leaf, uint32_t sub) {
        // Upper halves set: the leaf is the low 32 bits, the results are
        // zero-extended.
        regs.ax = 0xdead000000000000ull | leaf;
        regs.cx = 0xdead000000000000ull | sub;
        // All ones, so that a result register the handler leaves alone, or writes only in its low
        // half, fails the comparison.
        regs.bx = regs.dx = ~0ull;
    }
};

// --- first stage ---------------------------------------------------------------

TEST_F(VcHandler, EarlyCpuidServed) {
    // The rows reach the leaves with an extra condition: for 0x80000000 the answer must be at
    // least 0x8000001f, here met exactly, and for 0x8000001f bit 1 of eax must report SEV.
    // EarlyCpuidRefused holds the counterparts, 0x8000001e and an eax of 0x1.
    struct {
        const char *name;
        uint32_t leaf, sub;
        bool from_table;
        regs4 answer;
    } cases[] = {
        {"MSR protocol", 0x0, 0, false, {0xd, 0x68747541, 0x444d4163, 0x69746e65}},
        {"extended maximum is enough", 0x80000000, 0, false, {0x8000001f, 1, 2, 3}},
        {"SEV leaf reports SEV", 0x8000001f, 0, false, {0x2, 0x133, 0, 0}},
        {"from the SNP table", 0x80000000, 0, true, {0x80000021, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        SetUp();
        place({0x0f, 0xa2});
        if (c.from_table) {
            add_cpuid_entry(c.leaf, c.sub, c.answer);
            snp_max_ext_leaf = 0x80000021;
        } else {
            hv[c.leaf] = c.answer;
        }
        cpuid_in(c.leaf, c.sub);
        vc_handler_cpuid_only(&regs, 0x72);
        // The comparison is on 64 bits, so the 0xdead put in the upper half by cpuid_in must be
        // gone.
        EXPECT_EQ(regs.ax, c.answer.eax) << c.name;
        EXPECT_EQ(regs.bx, c.answer.ebx) << c.name;
        EXPECT_EQ(regs.cx, c.answer.ecx) << c.name;
        EXPECT_EQ(regs.dx, c.answer.edx) << c.name;
        EXPECT_EQ(regs.ip, VC_CODE + 2) << c.name;
        // The MSR protocol carries one register for each exit, hence four of them; an answer from
        // the table needs no hypervisor at all.
        EXPECT_EQ(sev_fake().exits.size(), c.from_table ? 0u : 4u) << c.name;
    }
}

// Only the instruction's two bytes are read: CPUID at the very end of the
// code's memory is served.
TEST_F(VcHandler, EarlyCpuidAtTheEndOfItsPage) {
    // The two bytes fill offsets 4094 and 4095 of the single code page, and ip afterwards points
    // just past it, at 4094 + 2 = 4096.
    place({0x0f, 0xa2}, 4094);
    hv[0] = {0xd, 1, 2, 3};
    cpuid_in(0, 0);
    vc_handler_cpuid_only(&regs, 0x72);
    EXPECT_EQ(regs.ax, 0xdu);
    EXPECT_EQ(regs.ip, VC_CODE + 4096);
}

// A row fails for one reason: the answer, the exit code, the bytes at ip, a subleaf for which the
// request has no field, or a malformed reply. The last response, 0x40000005, has the right code
// but turns the echoed register 0 into 1, so the eax request gets a reply marked ebx.
TEST_F(VcHandler, EarlyCpuidRefused) {
    struct {
        const char *name;
        uint64_t exit_code;
        std::initializer_list<uint8_t> bytes;
        uint32_t leaf, sub;
        regs4 answer;
        uint64_t response = 0x005;
    } cases[] = {
        {"extended maximum below the SEV leaf", 0x72, {0x0f, 0xa2}, 0x80000000, 0, {0x8000001e}},
        {"SEV leaf without SEV", 0x72, {0x0f, 0xa2}, 0x8000001f, 0, {0x1, 0x133}},
        {"other exit code", 0x7b, {0x0f, 0xa2}, 0, 0, {}},
        {"RDTSC exit", 0x6e, {0x0f, 0xa2}, 0, 0, {}},
        {"other instruction", 0x72, {0x0f, 0x31}, 0, 0, {}},
        {"subleaf the MSR protocol cannot carry", 0x72, {0x0f, 0xa2}, 7, 1, {}},
        {"bad MSR response", 0x72, {0x0f, 0xa2}, 0, 0, {}, 0x006},
        {"MSR answer for another register", 0x72, {0x0f, 0xa2}, 0, 0, {}, 0x40000005},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        // This must follow SetUp, which empties hv.
        hv[c.leaf] = c.answer;
        msr_cpuid_code = c.response;
        cpuid_in(c.leaf, c.sub);
        SCOPED_TRACE(c.name);
        EXPECT_VC_REFUSED(vc_handler_cpuid_only(&regs, c.exit_code));
    }
}

TEST_F(VcHandler, EarlyCpuidAtUnreadableIp) {
    regs.ip = 0x7000000; // nothing there
    EXPECT_VC_REFUSED(vc_handler_cpuid_only(&regs, 0x72));
}

// --- second stage: GHCB, fetch and decode, dispatch ------------------------------

TEST_F(VcHandler, FullRefusesUnservedExits) {
    // The exit code and the instruction at ip have to agree, so most rows pair a known code with
    // bytes that belong to another instruction. Codes 0x40 to 0x5f stand for the intercepted
    // exception vectors 0 to 31, and both ends of that range are tried.
    struct {
        const char *name;
        uint64_t exit_code;
        std::initializer_list<uint8_t> bytes;
    } cases[] = {
        {"MSR access", 0x7c, {0x0f, 0x32}},
        {"intercepted exception, first", 0x40, {0x0f, 0xa2}},
        {"intercepted exception, last", 0x5f, {0x0f, 0xa2}},
        {"CPUID exit at RDTSC", 0x72, {0x0f, 0x31}},
        {"RDTSC exit at RDTSCP", 0x6e, {0x0f, 0x01, 0xf9}},
        {"RDTSCP exit at RDTSC", 0x87, {0x0f, 0x31}},
        {"RDTSCP exit at another group member", 0x87, {0x0f, 0x01, 0xf8}},
        {"IOIO exit at CPUID", 0x7b, {0x0f, 0xa2}},
        {"IOIO exit at a non-port opcode", 0x7b, {0x90}},
        {"encoding the decoder refuses", 0x6e, {0xc5, 0xf8, 0x31}},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        SCOPED_TRACE(c.name);
        EXPECT_VC_REFUSED(vc_handler_full(&regs, c.exit_code));
        EXPECT_EQ(exits.size(), 0u) << "no exit for what is not served";
    }
}

TEST_F(VcHandler, FetchStaysOnReadablePages) {
    // CPUID in the last two bytes of a page whose successor maps nothing:
    // only the instruction's own bytes are read.
    place({0x0f, 0xa2}, 4094);
    // With the leaf in the table the test needs no scripted hypervisor, and eax = 1 shows that the
    // fetch and decode succeeded.
    add_cpuid_entry(0, 0, {1, 2, 3, 4});
    cpuid_in(0, 0);
    vc_handler_full(&regs, 0x72);
    EXPECT_EQ(regs.ip, VC_CODE + 4096);
    EXPECT_EQ(regs.ax, 1u);
}

TEST_F(VcHandler, FetchFollowsAnInstructionOntoTheNextPage) {
    // The successor page has to exist here, unlike in the test before; the opcode is split, with
    // 0x0f at offset 4095 and 0xa2 at offset 0 of the next page, so ip ends at 4095 + 2 = 4097.
    unsigned char *next = phys_fake_alloc(VC_CODE + 4096, 4096);
    place({0x0f}, 4095);
    next[0] = 0xa2;
    add_cpuid_entry(0, 0, {1, 2, 3, 4});
    cpuid_in(0, 0);
    vc_handler_full(&regs, 0x72);
    EXPECT_EQ(regs.ip, VC_CODE + 4097);
    EXPECT_EQ(regs.dx, 4u);
}

TEST_F(VcHandler, InstructionRunningOffReadableMemoryRefused) {
    place({0x0f}, 4095); // the rest would be on the unmapped next page
    EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x72));
    // The second case: here not even the first byte can be read.
    regs.ip = 0x7000000;
    EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x72));
}

// With loader_ghcb null the handler must make the page shared and install it before it can exit.
// Clearing the encryption bit needs live identity tables that map the page, which is why the test
// builds them.
TEST_F(VcHandler, GhcbPreparedOnFirstException) {
    uint64_t page = reinterpret_cast<uint64_t>(&loader_ghcb_page);
    loader_ghcb = nullptr;
    // Bits 0 and 1 of SEV_STATUS are SEV and SEV-ES; bit 2, SNP, stays clear.
    sev_status_bits = 0x3;
    ident_tables_start(1ull << 51);
    memory_encryption_mask = 1ull << 51;
    phys_fake_map(page, &loader_ghcb_page, sizeof(loader_ghcb_page));
    map_identity_range(page, page + 1);
    place({0x0f, 0x31});
    answer = [](ghcb *g) {
        GHCB_SET(g, rax, 1);
        GHCB_SET(g, rdx, 2);
    };
    vc_handler_full(&regs, 0x6e);
    EXPECT_EQ(loader_ghcb, &loader_ghcb_page);
    // One exit in total, and its MSR value is the page's own address: no MSR-protocol request came
    // before it.
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{page});
    EXPECT_EQ(regs.ax, 1u);
}

TEST_F(VcHandler, GhcbPreparationFailureRefused) {
    loader_ghcb = nullptr;
    identity_top_table = 0; // the page cannot be made shared
    place({0x0f, 0x31});
    EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x6e));
    EXPECT_EQ(exits.size(), 0u);
}

// RDTSC passes no registers in, so any valid bit the hypervisor sees must be left over from
// earlier use. The fixture records the flags before it clears the bitmap itself, so they show what
// the handler left.
TEST_F(VcHandler, StaleGhcbStateCleared) {
    loader_ghcb_page.save.sw_exit_code = 0x7b;
    GHCB_SET(&loader_ghcb_page, rax, 5);
    GHCB_SET(&loader_ghcb_page, rcx, 5);
    place({0x0f, 0x31});
    answer = [](ghcb *g) {
        GHCB_SET(g, rax, 1);
        GHCB_SET(g, rdx, 2);
    };
    vc_handler_full(&regs, 0x6e);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_FALSE(exits[0].rax_valid);
    EXPECT_FALSE(exits[0].rcx_valid);
}

// --- RDTSC and RDTSCP --------------------------------------------------------------

TEST_F(VcHandler, TimeStampCounter) {
    struct {
        const char *name;
        uint64_t exit_code;
        std::initializer_list<uint8_t> bytes;
        bool give_rax, give_rdx, give_rcx;
        bool served;
    } cases[] = {
        {"RDTSC", 0x6e, {0x0f, 0x31}, true, true, false, true},
        {"RDTSCP", 0x87, {0x0f, 0x01, 0xf9}, true, true, true, true},
        {"RDTSC without rdx", 0x6e, {0x0f, 0x31}, true, false, false, false},
        {"RDTSC without rax", 0x6e, {0x0f, 0x31}, false, true, false, false},
        {"RDTSCP without rcx", 0x87, {0x0f, 0x01, 0xf9}, true, true, false, false},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        // A marker: RDTSC must leave rcx alone, while RDTSCP overwrites it with 5.
        regs.cx = 0x77;
        // The lambda holds c by reference, so it may run only within this iteration; the next
        // SetUp drops it.
        answer = [&](ghcb *g) {
            if (c.give_rax)
                GHCB_SET(g, rax, 0x89abcdef);
            if (c.give_rdx)
                GHCB_SET(g, rdx, 0x1234);
            if (c.give_rcx)
                GHCB_SET(g, rcx, 0x5);
        };
        SCOPED_TRACE(c.name);
        if (!c.served) {
            // These refusals come after the exit, when the reply lacks the valid bit of a register
            // the instruction returns: rax and rdx for both, rcx for RDTSCP as well.
            EXPECT_VC_REFUSED(vc_handler_full(&regs, c.exit_code));
            continue;
        }
        vc_handler_full(&regs, c.exit_code);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].code, c.exit_code);
        EXPECT_EQ(exits[0].info1, 0u);
        EXPECT_EQ(exits[0].info2, 0u);
        EXPECT_EQ(regs.ax, 0x89abcdefu);
        EXPECT_EQ(regs.dx, 0x1234u);
        EXPECT_EQ(regs.cx, c.give_rcx ? 0x5u : 0x77u);
        EXPECT_EQ(regs.ip, VC_CODE + c.bytes.size());
    }
}

TEST_F(VcHandler, HypervisorErrorsRefused) {
    // An info1 of 2 reports an error, 1 asks for an exception described in info2. There bit 31
    // marks it valid, bits 10:8 give the type, bit 11 says an error code follows and the low byte
    // is the vector: 0x80000b0d is vector 13 with an error code.
    struct {
        const char *name;
        uint64_t info1, info2;
    } cases[] = {
        {"error", 2, 0},
        {"asks for #GP", 1, 0x80000b0dull},
        {"asks for #UD", 1, 0x80000306ull},
        {"asks for #PF", 1, 0x80000b0eull},
    };
    for (const auto &c : cases) {
        SetUp();
        place({0x0f, 0x31});
        // Both results are supplied as valid, so only sw_exit_info_1 can cause the refusal. The
        // fixture zeroes that field before calling this, so the value has to be set here.
        answer = [&](ghcb *g) {
            GHCB_SET(g, rax, 1);
            GHCB_SET(g, rdx, 2);
            g->save.sw_exit_info_1 = c.info1;
            g->save.sw_exit_info_2 = c.info2;
        };
        SCOPED_TRACE(c.name);
        EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x6e));
        EXPECT_EQ(regs.ax, 0u) << "no result taken";
    }
}

// --- CPUID through the second stage ---------------------------------------------

TEST_F(VcHandler, FullCpuidFromTable) {
    // The table's answer is merged with live values. The APIC ID in ebx bits 31:24 comes from the
    // hypervisor, making 0x00000800 into 0x05000800, and ecx bit 27, OSXSAVE, follows CR4 and is
    // therefore cleared. Edx stays as it was, since bit 9 is set on both sides.
    add_cpuid_entry(0x1, 0, {0x00a00f11, 0x00000800, 0x7ef8320b, 0x178bfbff});
    snp_max_std_leaf = 0xd;
    answer = [](ghcb *g) { // the APIC fix-up asks the hypervisor
        GHCB_SET(g, rax, 0);
        GHCB_SET(g, rbx, 0x05000000);
        GHCB_SET(g, rcx, 0);
        GHCB_SET(g, rdx, 0x200);
    };
    place({0x0f, 0xa2});
    cpuid_in(0x1, 0);
    vc_handler_full(&regs, 0x72);
    EXPECT_EQ(regs.ax, 0x00a00f11u);
    EXPECT_EQ(regs.bx, 0x05000800u);
    EXPECT_EQ(regs.cx, 0x7ef8320bu & ~(1u << 27));
    EXPECT_EQ(regs.dx, 0x178bfbffu);
    EXPECT_EQ(regs.ip, VC_CODE + 2);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].rax, 0x1u) << "fix-up asks with the leaf alone";
}

// Without a table entry the request goes out with the guest's full rax and rcx, and the reply's 64
// bits are taken as they are. The leaf alone is sent only by the fix-up in FullCpuidFromTable.
TEST_F(VcHandler, FullCpuidFromHypervisor) {
    for (bool osxsave : {false, true}) {
        SetUp();
        cpu_fake().cr4 = osxsave ? CR4_OSXSAVE : 0;
        sev_fake().xcr0 = 7;
        place({0x0f, 0xa2});
        cpuid_in(0xd, 1);
        answer = [](ghcb *g) {
            GHCB_SET(g, rax, 0xffffffff00000001ull);
            GHCB_SET(g, rbx, 2);
            GHCB_SET(g, rcx, 3);
            GHCB_SET(g, rdx, 4);
        };
        vc_handler_full(&regs, 0x72);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].code, 0x72u);
        EXPECT_EQ(exits[0].rax, 0xdead00000000000dull) << "all 64 bits";
        EXPECT_EQ(exits[0].rcx, 0xdead000000000001ull);
        EXPECT_TRUE(exits[0].rax_valid && exits[0].rcx_valid && exits[0].xcr0_valid);
        // The fake XCR0 of 7 may be passed on only when OSXSAVE is set; otherwise the hypervisor
        // is told 1.
        EXPECT_EQ(exits[0].xcr0, osxsave ? 7u : 1u);
        EXPECT_EQ(regs.ax, 0xffffffff00000001ull);
        EXPECT_EQ(regs.bx, 2u);
        EXPECT_EQ(regs.cx, 3u);
        EXPECT_EQ(regs.dx, 4u);
        EXPECT_EQ(regs.ip, VC_CODE + 2);
    }
}

TEST_F(VcHandler, FullCpuidRefused) {
    // A reply missing rbx, a hypervisor error, and an inconsistent table
    // (XCR0 enables a component the table has no size for).
    for (int c = 0; c < 3; c++) {
        SetUp();
        place({0x0f, 0xa2});
        cpuid_in(0xd, 0);
        answer = [c](ghcb *g) {
            GHCB_SET(g, rax, 1);
            if (c != 0)
                GHCB_SET(g, rbx, 2);
            GHCB_SET(g, rcx, 3);
            GHCB_SET(g, rdx, 4);
            if (c == 1)
                g->save.sw_exit_info_1 = 2;
        };
        // Cases 0 and 1 go to the hypervisor because the table has no entry. This one adds subleaf
        // 0 only, while XCR0 = 7 also enables component 2, whose size would be in subleaf 2.
        // Without OSXSAVE the XCR0 value would not count and the case would lose its point.
        if (c == 2) {
            add_cpuid_entry(0xd, 0, {7, 0x340, 0x340, 0});
            snp_cpuid_copy.fn[0].xcr0_in = 1;
            snp_max_std_leaf = 0xd;
            cpu_fake().cr4 = CR4_OSXSAVE;
            sev_fake().xcr0 = 7;
        }
        SCOPED_TRACE(c);
        EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x72));
    }
}

} // namespace
