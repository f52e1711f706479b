// CPUID answers: the MSR protocol, the full GHCB exit, and the SNP table
// with its look-up rules, range rule and fix-ups.
#include "guest/sev_cpuid.h"
#include "tests/unit/guest/sev_test_env.h"

#include <map>

namespace {

// Runs the CPUID code against a scripted hypervisor and a fake SNP table. The fixture's map of
// answers feeds two fake exits, one for MSR protocol requests and one for the GHCB, and both log
// the leaf they were asked for. Table look-ups go through lookup(), where passing a GHCB or none
// picks the road that fix-ups take to the hypervisor. A test first adds table entries, range
// limits and answers, then looks a leaf up and compares registers, recorded exits and the log.
// Tests that loop over cases call SetUp() again, so that no entry, answer or exit count carries
// over.
constexpr uint64_t CR4_OSXSAVE = 1ull << 18, CR4_PKE = 1ull << 22;

// Drops the leaf and subleaf, so that the four answer registers compare as one value.
regs4 of(const cpuid_leaf &l) {
    return {l.eax, l.ebx, l.ecx, l.edx};
}

struct SevCpuid : ::testing::Test {
    // The hypervisor's CPUID answers by leaf (it sees no subleaf through the
    // MSR protocol); the leaves and subleaves it was asked for.
    std::map<uint32_t, regs4> hv;
    // Pairs of leaf and subleaf. The MSR road logs subleaf 0, because its request has no place for
    // one.
    std::vector<std::pair<uint32_t, uint32_t>> hv_asked;

    void SetUp() override {
        reset_sev_test_env();
        hv.clear();
        hv_asked.clear();
        // A request holds the leaf in bits 32-63, the register number in bits 30-31 and the code
        // 0x004 in the low 12 bits: 0x8000000840000004 asks for register 1 (EBX) of leaf
        // 0x80000008.
        sev_fake().msr_protocol[0x004] = [this](uint64_t req) {
            uint32_t leaf = (uint32_t)(req >> 32);
            unsigned reg = (req >> 30) & 3;
            // One CPUID takes four requests, one per register. Logging at register 0 alone gives
            // one log entry per query, as on the GHCB road.
            if (reg == 0)
                hv_asked.push_back({leaf, 0});
            // Indexing the map creates a value-initialised entry for a leaf the test did not
            // script, so an unexpected query is still answered and has to be caught through the
            // log or the exits.
            const regs4 &r = hv[leaf];
            uint32_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
            return (uint64_t)v[reg] << 32 | (uint64_t)reg << 30 | 0x005;
        };
        sev_fake().ghcb_exit = [this](ghcb *g) {
            uint32_t leaf = (uint32_t)g->save.rax;
            hv_asked.push_back({leaf, (uint32_t)g->save.rcx});
            const regs4 &r = hv[leaf];
            // The hypervisor answers with a bitmap of its own. Upper halves
            // set, to show that only the low 32 bits count.
            ghcb_clear_valid(g);
            GHCB_SET(g, rax, 0xffffffff00000000 | r.eax);
            GHCB_SET(g, rbx, 0xffffffff00000000 | r.ebx);
            GHCB_SET(g, rcx, 0xffffffff00000000 | r.ecx);
            GHCB_SET(g, rdx, 0xffffffff00000000 | r.edx);
            // Zero reports success; the failure cases below put 1 or 2 here.
            g->save.sw_exit_info_1 = 0;
        };
    }

    // Fills the registers with 0xdead first, so that a look-up which returns 0 without writing
    // them shows up in the comparison. The exception context is passed along with a GHCB and left
    // null without one. The result is the look-up's own: 0, or a negative error such as -95 for no
    // table and -22 for an inconsistent one.
    int lookup(uint32_t fn, uint32_t sub, cpuid_leaf *out, ghcb *g = nullptr) {
        es_em_ctxt ctxt{};
        *out = {fn, sub, 0xdead, 0xdead, 0xdead, 0xdead};
        return cpuid_from_snp_table(g, g ? &ctxt : nullptr, out);
    }
};

TEST_F(SevCpuid, SubleafLeaves) {
    std::vector<uint32_t> with = {0x4,  0x7,  0xb,  0xd,  0xf,  0x10, 0x12,      0x14,
                                  0x17, 0x18, 0x1d, 0x1e, 0x1f, 0x24, 0x8000001d};
    // Covers leaves on both sides of each listed one, so a missing leaf and a surplus one both
    // fail.
    for (uint32_t fn = 0; fn <= 0x30; fn++) {
        bool want = std::find(with.begin(), with.end(), fn) != with.end();
        EXPECT_EQ(cpuid_leaf_has_subleaves(fn), want) << std::hex << fn;
    }
    // 0x4000000d ends in the same digits as leaf 0xd, which has subleaves: the whole leaf number
    // must match, not its low part.
    for (uint32_t fn : {0x80000000u, 0x8000001cu, 0x8000001du, 0x8000001eu, 0x4000000du})
        EXPECT_EQ(cpuid_leaf_has_subleaves(fn), fn == 0x8000001d) << std::hex << fn;
}

TEST_F(SevCpuid, MsrProtocol) {
    hv[0x80000008] = {0x11, 0x22, 0x33, 0x44};
    // Subleaf 5 is accepted here because leaf 0x80000008 has no subleaves, so leaving it out of
    // the request loses nothing.
    cpuid_leaf l{0x80000008, 5, 0, 0, 0, 0};
    ASSERT_EQ(msr_protocol_cpuid(&l), 0);
    EXPECT_EQ(of(l), (regs4{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(sev_fake().exits, (std::vector<uint64_t>{0x8000000800000004, 0x8000000840000004,
                                                       0x8000000880000004, 0x80000008c0000004}))
        << "EAX, EBX, ECX, EDX; the subleaf is not sent";
    EXPECT_EQ(sev_fake().ghcb_msr & 0xfff, 0x005u) << "the MSR keeps the last answer";
}

// These leaves answer differently by subleaf. Sending the request without it would bring back
// subleaf 0's data under the wrong number, so the call returns -22 before the first exit.
TEST_F(SevCpuid, MsrProtocolCannotCarryASubleaf) {
    for (auto [fn, sub] : {std::pair{7u, 1u}, {0x8000001du, 2u}, {0xdu, 1u}}) {
        cpuid_leaf l{fn, sub, 0, 0, 0, 0};
        EXPECT_EQ(msr_protocol_cpuid(&l), -22) << std::hex << fn;
    }
    EXPECT_TRUE(sev_fake().exits.empty());
    cpuid_leaf l{7, 0, 0, 0, 0, 0};
    EXPECT_EQ(msr_protocol_cpuid(&l), 0) << "subleaf 0 is fine";
}

TEST_F(SevCpuid, MsrProtocolBadAnswerStopsAtOnce) {
    int n = 0;
    sev_fake().msr_protocol[0x004] = [&](uint64_t req) {
        // Keeps the leaf and register bits of the request, so that the second answer is wrong in
        // its response code alone (0x006 for 0x005). The exit count of 2 then shows that ECX and
        // EDX were not asked for.
        return ++n == 2 ? (req & ~0xfffull) | 0x006 : (req & ~0xfffull) | 0x005;
    };
    cpuid_leaf l{1, 0, 0, 0, 0, 0};
    EXPECT_EQ(msr_protocol_cpuid(&l), -5);
    EXPECT_EQ(sev_fake().exits.size(), 2u);
}

// Each answer names the register it holds (bits 30-31); an answer for
// another register is a bad answer, refused at once.
TEST_F(SevCpuid, MsrProtocolAnswerForAnotherRegister) {
    struct {
        const char *name;
        unsigned answered[4]; // the register each request's answer names
        // Exits up to and including the first mismatch. With EBX and ECX swapped, the EAX answer
        // passes and the second request, for EBX, is answered as ECX, so it stops at 2.
        size_t exits;
    } cases[] = {
        {"EAX for every register", {0, 0, 0, 0}, 2},
        {"EBX and ECX swapped", {0, 2, 1, 3}, 2},
        {"EDX named as EAX", {0, 1, 2, 0}, 4},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_fake().msr_protocol[0x004] = [&](uint64_t req) {
            unsigned named = c.answered[(req >> 30) & 3];
            uint32_t v[4] = {1, 2, 3, 4};
            // The value belongs to the register the answer names, so the answer agrees with itself
            // and differs from the request alone.
            return (uint64_t)v[named] << 32 | (uint64_t)named << 30 | 0x005;
        };
        cpuid_leaf l{1, 0, 0, 0, 0, 0};
        EXPECT_EQ(msr_protocol_cpuid(&l), -5) << c.name;
        EXPECT_EQ(sev_fake().exits.size(), c.exits) << c.name;
    }
}

TEST_F(SevCpuid, HypervisorCpuidWithoutGhcb) {
    hv[0x1] = {1, 2, 3, 4};
    cpuid_leaf l{1, 0, 0, 0, 0, 0};
    // A null GHCB selects the MSR protocol. The function returns no error, so a failed query ends
    // the guest with reason set 1, code 5.
    ghcb_cpuid(nullptr, nullptr, &l);
    EXPECT_EQ(of(l), (regs4{1, 2, 3, 4}));
    sev_fake().msr_protocol.clear();
    EXPECT_TERMINATED(ghcb_cpuid(nullptr, nullptr, &l), 1, 5);
    // Subleaf 1 cannot travel over the MSR protocol; the -22 seen above turns into the same
    // termination here.
    l = {7, 1, 0, 0, 0, 0};
    EXPECT_TERMINATED(ghcb_cpuid(nullptr, nullptr, &l), 1, 5);
}

TEST_F(SevCpuid, HypervisorCpuidThroughGhcb) {
    ghcb page{};
    es_em_ctxt ctxt{};
    hv[0xd] = {0xa, 0xb, 0xc, 0xd};
    ghcb seen{};
    // Copies the fixture's handler before replacing it. The wrapper saves the request first, since
    // the handler clears the valid bitmap and overwrites RAX and RCX in the same page.
    auto answer = sev_fake().ghcb_exit;
    sev_fake().ghcb_exit = [&](ghcb *g) {
        seen = *g;
        answer(g);
    };
    for (bool osxsave : {false, true}) {
        page = {};
        cpu_fake().cr4 = osxsave ? CR4_OSXSAVE : 0;
        sev_fake().xcr0 = 0xe7;
        cpuid_leaf l{0xd, 1, 0, 0, 0, 0};
        ghcb_cpuid(&page, &ctxt, &l);
        EXPECT_EQ(of(l), (regs4{0xa, 0xb, 0xc, 0xd}));
        EXPECT_EQ(seen.save.sw_exit_code, 0x72u);
        EXPECT_EQ(seen.save.rax, 0xdu);
        EXPECT_EQ(seen.save.rcx, 1u);
        // XCR0 goes along because leaf 0xd's answer depends on it. With CR4.OSXSAVE clear XGETBV
        // would fault, so the value 1 (x87 alone) is sent in place of the fake's 0xe7.
        EXPECT_EQ(seen.save.xcr0, osxsave ? 0xe7u : 1u);
        EXPECT_TRUE(GHCB_VALID(&seen, rax) && GHCB_VALID(&seen, rcx) && GHCB_VALID(&seen, xcr0));
    }
}

// Each case leaves the answer unusable in another way, and each must end in termination, because
// the caller would otherwise carry on with registers the hypervisor did not supply.
TEST_F(SevCpuid, HypervisorCpuidThroughGhcbFailures) {
    struct {
        const char *name;
        std::function<void(ghcb *)> exit;
    } cases[] = {
        {"hypervisor error", [](ghcb *g) { g->save.sw_exit_info_1 = 2; }},
        {"exception request",
         [](ghcb *g) {
             g->save.sw_exit_info_1 = 1;
             // Bit 31 marks the event valid, bits 8-10 hold its type and the low byte its vector,
             // which gives 0x8000030d. Even a well-formed request is not passed on as an exception
             // from here.
             g->save.sw_exit_info_2 = (1ull << 31) | (3ull << 8) | 13;
         }},
        {"rdx not valid",
         [](ghcb *g) {
             GHCB_SET(g, rax, 1);
             GHCB_SET(g, rbx, 1);
             GHCB_SET(g, rcx, 1);
         }},
        {"nothing returned", [](ghcb *) {}},
        // RAX and RCX are marked by the guest's own request; a hypervisor
        // that leaves the bitmap as it found it has returned only RBX, RDX.
        {"bitmap left as found",
         [](ghcb *g) {
             GHCB_SET(g, rbx, 1);
             GHCB_SET(g, rdx, 1);
         }},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_fake().ghcb_exit = c.exit;
        ghcb page{};
        es_em_ctxt ctxt{};
        cpuid_leaf l{1, 0, 0, 0, 0, 0};
        EXPECT_TERMINATED(ghcb_cpuid(&page, &ctxt, &l), 1, 5);
    }
}

TEST_F(SevCpuid, NoTable) {
    cpuid_leaf l;
    // -95 is distinct from the -22 of an inconsistent table, so a caller can tell that there is no
    // table to consult.
    EXPECT_EQ(lookup(0, 0, &l), -95);
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(SevCpuid, LookupRules) {
    add_cpuid_entry(0x80000008, 9, {0x3030, 1, 2, 3});
    add_cpuid_entry(0x4, 0, {0x40, 0, 0, 0});
    add_cpuid_entry(0x4, 1, {0x41, 0, 0, 0});
    add_cpuid_entry(0x2, 0, {0x21, 0, 0, 0});
    add_cpuid_entry(0x2, 0, {0x22, 0, 0, 0}); // a second entry for the leaf: the first wins
    // Set by hand here; in set-up snp_max_ext_leaf is taken from the table's entry for leaf
    // 0x80000000. A leaf within its limit but without an entry reads as zeros, as 0x4 subleaf 2
    // does below.
    snp_max_std_leaf = 0x10;
    snp_max_ext_leaf = 0x80000008;
    struct {
        uint32_t fn, sub;
        regs4 want;
    } cases[] = {
        {0x80000008, 0, {0x3030, 1, 2, 3}}, // no subleaves: ecx_in ignored
        {0x4, 1, {0x41, 0, 0, 0}},
        {0x4, 0, {0x40, 0, 0, 0}},
        {0x4, 2, {0, 0, 0, 0}}, // in range, no entry
        {0x2, 5, {0x21, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        cpuid_leaf l;
        ASSERT_EQ(lookup(c.fn, c.sub, &l), 0);
        EXPECT_EQ(of(l), c.want) << std::hex << c.fn << "." << c.sub;
    }
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(SevCpuid, OutOfRangeZerosWithoutQuery) {
    add_cpuid_entry(0x0, 0, {0x10, 0, 0, 0});
    snp_max_std_leaf = 0x10;
    snp_max_hyp_leaf = 0x40000010;
    snp_max_ext_leaf = 0x80000008;
    // 0x11, 0x40000011 and 0x80000009 lie one past their limits; 0x3fffffff and 0xc0000000 lie far
    // above the limit of the range below them. All of them succeed with zeros, as a missing leaf
    // is no error.
    for (uint32_t fn : {0x11u, 0x40000100u, 0x40000011u, 0x80000009u, 0x3fffffffu, 0xc0000000u}) {
        cpuid_leaf l;
        ASSERT_EQ(lookup(fn, 0, &l), 0) << std::hex << fn;
        EXPECT_EQ(of(l), (regs4{0, 0, 0, 0})) << std::hex << fn;
    }
    // 0x8000001e in range would ask the hypervisor; out of range it does not.
    cpuid_leaf l;
    ASSERT_EQ(lookup(0x8000001e, 0, &l), 0);
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(SevCpuid, LeafOneFixUp) {
    // No entries for leaves 1 and 2, but both in range.
    add_cpuid_entry(0x0, 0, {0x10, 0, 0, 0});
    snp_max_std_leaf = 0x10;
    // Set bits in registers that must not come from the hypervisor. Just EBX bits 24-31 and EDX
    // bit 9 may pass, so 0xab0000ff leaves 0xab000000 and EDX leaves 0x200.
    hv[0x1] = {0x111, 0xab0000ff, 0xffffffff, 0xffffffff};
    cpuid_leaf l;
    ASSERT_EQ(lookup(2, 0, &l), 0);
    EXPECT_EQ(of(l), (regs4{0, 0, 0, 0}));
    EXPECT_TRUE(hv_asked.empty());

    // Without a table entry the fix-ups work on zeros, so the leaf still gets its per-processor
    // fields.
    ASSERT_EQ(lookup(1, 0, &l), 0);
    EXPECT_EQ(of(l), (regs4{0, 0xab000000, 0, 1u << 9}));

    // From the table: the other fields kept, OSXSAVE from CR4.
    add_cpuid_entry(0x1, 0, {0x800f12, 0x00123456, 0x08000001, 0x178bfbff & ~(1u << 9)});
    hv[0x1] = {0, 0x07000000, 0, 0};
    ASSERT_EQ(lookup(1, 0, &l), 0);
    // EBX is 0x00123456 from the table with 0x07 from the hypervisor as its top byte. ECX loses
    // bit 27 (OSXSAVE) because CR4 has it clear, whatever the table says.
    EXPECT_EQ(of(l), (regs4{0x800f12, 0x07123456, 0x00000001, 0x178bfbff & ~(1u << 9)}));
    cpu_fake().cr4 = CR4_OSXSAVE;
    ASSERT_EQ(lookup(1, 0, &l), 0);
    EXPECT_EQ(l.ecx, 0x08000001u);
}

TEST_F(SevCpuid, FixUpsAskTheHypervisorThroughTheCallersGhcb) {
    add_cpuid_entry(0x1, 0, {0, 0, 0, 0});
    hv[0x1] = {0, 0x05000000, 0, 1u << 9};
    ghcb page{};
    cpuid_leaf l;
    ASSERT_EQ(lookup(1, 0, &l, &page), 0);
    EXPECT_EQ(of(l), (regs4{0, 0x05000000, 0, 1u << 9}));
    // A GHCB exit is recorded as the page's address, an MSR exit as the request. The single entry
    // shows that the caller's page was used and that no MSR request was sent.
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{reinterpret_cast<uint64_t>(&page)});
}

TEST_F(SevCpuid, LeafSevenFixUp) {
    add_cpuid_entry(0x7, 0, {0, 0, 0xffffffff, 0});
    add_cpuid_entry(0x7, 1, {0, 0, 0x10, 0});
    cpuid_leaf l;
    ASSERT_EQ(lookup(7, 0, &l), 0);
    // ECX bit 4 mirrors CR4.PKE: with that clear, 0xffffffff becomes 0xffffffef.
    EXPECT_EQ(l.ecx, 0xffffffefu);
    cpu_fake().cr4 = CR4_PKE;
    ASSERT_EQ(lookup(7, 1, &l), 0);
    EXPECT_EQ(l.ecx, 0x10u);
    EXPECT_TRUE(hv_asked.empty());
}

TEST_F(SevCpuid, LeafElevenAsksForSubleafZero) {
    add_cpuid_entry(0xb, 1, {0x1, 0x2, 0x201, 0x0});
    // EDX, the x2APIC ID, is the one register taken from this answer; the nines must not appear in
    // the result. The ID does not depend on the subleaf, so 0 is asked for although 1 was looked
    // up.
    hv[0xb] = {9, 9, 9, 0x12};
    ghcb page{};
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xb, 1, &l, &page), 0);
    EXPECT_EQ(of(l), (regs4{0x1, 0x2, 0x201, 0x12}));
    EXPECT_EQ(hv_asked, (std::vector<std::pair<uint32_t, uint32_t>>{{0xb, 0}}));
}

TEST_F(SevCpuid, LeafExtendedApicFixUp) {
    add_cpuid_entry(0x8000001e, 0, {0x1, 0x11223344, 0x55667788, 0x9});
    snp_max_ext_leaf = 0x8000001f;
    hv[0x8000001e] = {0xabc, 0xffffff01, 0xffffff02, 0xffffffff};
    cpuid_leaf l;
    ASSERT_EQ(lookup(0x8000001e, 0, &l), 0);
    // EAX is replaced whole, EBX and ECX give up just their low byte (0x11223344 and 0x01 make
    // 0x11223301), and EDX stays the table's.
    EXPECT_EQ(of(l), (regs4{0xabc, 0x11223301, 0x55667702, 0x9}));
}

// In leaf 0xd, EBX of subleaves 0 and 1 is a save-area size that depends on the features enabled
// now, so it is computed from the component entries instead of copied. The base is 576 bytes
// (0x240), the legacy area with its header; each enabled component from number 2 up adds the entry
// whose subleaf is its number, with EAX as size and EBX as offset.
struct XsaveSize : SevCpuid {
    void SetUp() override {
        SevCpuid::SetUp();
        cpu_fake().cr4 = CR4_OSXSAVE;
        sev_fake().xcr0 = 0x7; // x87, SSE, AVX
        snp_max_std_leaf = 0xd;
    }
};

TEST_F(XsaveSize, StandardSizeFromOffsets) {
    add_cpuid_entry(0xd, 0, {0x7, 0x240, 0x340, 0}, 0x3);
    add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
    add_cpuid_entry(0xd, 2, {4096, 576, 0, 0}); // a later entry for a found component is ignored
    add_cpuid_entry(0xd, 64, {4096, 0, 0, 0});  // subleaf 64 is no component
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xd, 0, &l), 0);
    // The standard size is the furthest end: offset 576 plus size 256. Had the later entry
    // counted, it would be 4672.
    EXPECT_EQ(l.ebx, 832u);
    EXPECT_EQ(l.eax, 0x7u) << "other registers from the table";
    EXPECT_EQ(l.ecx, 0x340u);
}

TEST_F(XsaveSize, CompactedSizeSums) {
    cpu_fake().msr[0xda0] = 1ull << 8;            // would add a component without an entry if read
    add_cpuid_entry(0xd, 1, {0x2, 0, 0, 0}, 0x1); // XSAVEC, not XSAVES
    add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xd, 1, &l), 0);
    // The compacted form adds sizes and does not use the offsets.
    EXPECT_EQ(l.ebx, 576u + 256u);
}

TEST_F(XsaveSize, CompactedSizeWithSupervisorState) {
    cpu_fake().msr[0xda0] = 1ull << 8;
    // EAX bit 3 (XSAVES) makes the supervisor mask in MSR 0xda0 count. XCR0 0x7 joined with 0x100
    // enables components 2 and 8, and the order of their entries does not matter to the sum.
    add_cpuid_entry(0xd, 1, {0x8 | 0x2, 0, 0, 0}, 0x3); // XSAVES
    add_cpuid_entry(0xd, 8, {16, 0, 0, 0});
    add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xd, 1, &l), 0);
    EXPECT_EQ(l.ebx, 576u + 16u + 256u);
}

TEST_F(XsaveSize, WithoutOsxsaveOnlyLegacyState) {
    cpu_fake().cr4 = 0; // XCR0 taken as 1 (x87 only), XGETBV not executed
    add_cpuid_entry(0xd, 0, {0x7, 0, 0, 0}, 0x1);
    add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xd, 0, &l), 0);
    EXPECT_EQ(l.ebx, 0x240u);
    EXPECT_EQ(sev_fake().xgetbv_calls, 0);
}

TEST_F(XsaveSize, SizeEntryNeedsBaseFeatureInputs) {
    struct {
        uint64_t xcr0_in, xss_in;
        bool matches;
    } cases[] = {{1, 0, true}, {3, 0, true}, {7, 0, false}, {0, 0, false}, {3, 1, false}};
    for (const auto &c : cases) {
        SetUp();
        // The entry's inputs must be XCR0 1 or 3 with XSS 0. Otherwise it counts as absent, the
        // leaf reads as zeros but for the computed size, and 0x999 in ECX does not come through.
        add_cpuid_entry(0xd, 0, {0x7, 0, 0x999, 0}, c.xcr0_in).xss_in = c.xss_in;
        add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
        cpuid_leaf l;
        ASSERT_EQ(lookup(0xd, 0, &l), 0);
        EXPECT_EQ(l.ecx, c.matches ? 0x999u : 0u) << c.xcr0_in << "," << c.xss_in;
    }
}

TEST_F(XsaveSize, Inconsistent) {
    struct entry {
        uint32_t sub, eax, ebx;
        uint64_t xcr0_in;
    };
    // In the third case 0x240 + 0xfffffd00 + 0x1000 is 0x100000f40, which cut to 32 bits would be
    // 0xf40. In the fourth, 0xffffff00 + 0x100 would wrap to 0 and leave 0x310 as the furthest
    // end. Either buffer would be too small for the state saved into it.
    struct {
        const char *name;
        uint64_t xcr0;
        std::vector<entry> entries;
        uint32_t sub;
    } cases[] = {
        {"enabled component without entry", 0x7, {{0, 0x7, 0, 1}}, 0},
        {"compacted form not supported", 0x7, {{1, 0x1, 0, 1}, {2, 256, 576, 0}}, 1},
        // Summed in 32 bits these would wrap to a small size.
        {"compacted size beyond 32 bits",
         0xf,
         {{1, 0x2, 0, 1}, {2, 0xfffffd00, 0, 0}, {3, 0x1000, 0, 0}},
         1},
        {"standard end beyond 32 bits",
         0xf,
         {{0, 0x7, 0, 1}, {2, 0x100, 0xffffff00, 0}, {3, 0x10, 0x300, 0}},
         0},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_fake().xcr0 = c.xcr0;
        for (const entry &e : c.entries)
            add_cpuid_entry(0xd, e.sub, {e.eax, e.ebx, 0, 0}, e.xcr0_in);
        cpuid_leaf l;
        EXPECT_EQ(lookup(0xd, c.sub, &l), -22) << c.name;
    }
}

TEST_F(XsaveSize, OtherSubleavesUnpatched) {
    add_cpuid_entry(0xd, 2, {256, 576, 0, 0});
    cpuid_leaf l;
    ASSERT_EQ(lookup(0xd, 2, &l), 0);
    // From subleaf 2 on EBX is a component's offset, not a total, so the size computation must
    // leave it alone.
    EXPECT_EQ(of(l), (regs4{256, 576, 0, 0}));
}

} // namespace
