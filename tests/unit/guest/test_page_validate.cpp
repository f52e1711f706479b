// Validating and rescinding a page: PVALIDATE at VMPL0, the SVSM call below
// it through the GHCB or the MSR protocol, and the reads that follow a
// validation on processors without coherent caches.
#include "guest/sev_pages.h"
#include "tests/unit/guest/sev_test_env.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>

namespace {

constexpr uint64_t PAGE = 0x40123000;
// Deliberately unrelated to where calloc puts the area, so a test can tell the physical address
// passed in a register from the pointer used to write the request.
constexpr uint64_t CA_PA = 0x7000;

// Records every read of one page: the page stays inaccessible, each access
// faults once and is recorded, runs with the page readable, and a trap after
// the instruction makes the page inaccessible again.
struct page_read_watch {
    // Static because signal handlers get no pointer to the object. That allows one live watch at a
    // time, and its constructor clears the offsets of the one before.
    static inline unsigned char *page = nullptr;
    static inline std::vector<size_t> offsets;
    struct sigaction old_segv {
    }, old_trap{};

    page_read_watch() {
        page = static_cast<unsigned char *>(
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        offsets.clear();
        struct sigaction sa {};
        sa.sa_flags = SA_SIGINFO;
        sa.sa_sigaction = on_fault;
        sigaction(SIGSEGV, &sa, &old_segv);
        sa.sa_sigaction = on_trap;
        sigaction(SIGTRAP, &sa, &old_trap);
    }
    ~page_read_watch() {
        sigaction(SIGSEGV, &old_segv, nullptr);
        sigaction(SIGTRAP, &old_trap, nullptr);
        munmap(page, 4096);
    }
    uint64_t address() const { return reinterpret_cast<uint64_t>(page); }

    // Returning from here reruns the faulting instruction, now with the page readable. Setting
    // 0x100, the x86 trap flag, in the saved flags raises SIGTRAP right after that instruction,
    // which hands over to on_trap. A fault outside the page is a real crash and aborts, since
    // returning would only fault again.
    static void on_fault(int, siginfo_t *si, void *uc) {
        auto *at = static_cast<unsigned char *>(si->si_addr);
        if (at < page || at >= page + 4096)
            std::abort();
        offsets.push_back(at - page);
        mprotect(page, 4096, PROT_READ);
        static_cast<ucontext_t *>(uc)->uc_mcontext.gregs[REG_EFL] |= 0x100;
    }
    // Closing the page again lets the next access be recorded too. The trap flag has to go, or
    // every following instruction would trap as well.
    static void on_trap(int, siginfo_t *, void *uc) {
        mprotect(page, 4096, PROT_NONE);
        static_cast<ucontext_t *>(uc)->uc_mcontext.gregs[REG_EFL] &= ~0x100ll;
    }
};

struct PageValidate : ::testing::Test {
    void SetUp() override { reset_sev_test_env(); }
};

TEST_F(PageValidate, PvalidateAtVmpl0) {
    for (bool validate : {true, false}) {
        // The framework runs SetUp once per test, so each pass repeats it to start with empty
        // records; the count of one below depends on that.
        SetUp();
        // The two addresses differ, so passing the physical one to PVALIDATE would show in the
        // vaddr check.
        validate_page(PAGE, 0x999000, validate);
        ASSERT_EQ(sev_fake().pvalidates.size(), 1u);
        EXPECT_EQ(sev_fake().pvalidates[0].vaddr, PAGE);
        EXPECT_FALSE(sev_fake().pvalidates[0].huge_page);
        EXPECT_EQ(sev_fake().pvalidates[0].validate, validate);
        EXPECT_TRUE(sev_fake().exits.empty());
    }
}

TEST_F(PageValidate, PvalidateFailures) {
    // Either sign of failure is enough on its own: a nonzero code with the state changed, or code
    // 0 with the state unchanged. Testing EAX alone would miss the second case.
    struct {
        const char *name;
        uint32_t rc;
        bool unchanged;
    } cases[] = {
        {"error", 6, false},
        {"state unchanged (carry set) with EAX 0", 0, true},
        {"both", 8, true},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_fake().pvalidate = [&](const pvalidate_record &, bool *unchanged) {
            *unchanged = c.unchanged;
            return c.rc;
        };
        EXPECT_TERMINATED(validate_page(PAGE, PAGE, true), 1, 2);
    }
}

// Only validating without coherent caches reads the page, at its first and last byte (0 and 4095)
// in that order. Rescinding or coherent caches must leave the list empty.
TEST_F(PageValidate, ReadsAfterValidationWithoutCoherentCaches) {
    struct {
        const char *name;
        bool validate, coherent;
        std::vector<size_t> reads;
    } cases[] = {
        {"validate", true, false, {0, 4095}},
        {"validate, coherent caches", true, true, {}},
        {"rescind", false, false, {}},
    };
    for (const auto &c : cases) {
        SetUp();
        page_read_watch watch;
        // The same number serves as virtual and physical address, so the reads that follow land on
        // the watched page.
        phys_fake_map(watch.address(), watch.page, 4096);
        if (c.coherent)
            cpu_has_coherent_encryption();
        validate_page(watch.address(), watch.address(), c.validate);
        EXPECT_EQ(page_read_watch::offsets, c.reads) << c.name;
    }
}

struct SvsmValidate : PageValidate {
    svsm_ca *ca = nullptr;
    ghcb page{};
    // Tests call this again inside their loops, so it frees the area of the previous pass first;
    // on the first pass ca is null and free does nothing. The nonzero guest_vmpl is what sends
    // validate_page to the SVSM instead of PVALIDATE. Without a loader_ghcb the call goes through
    // the MSR protocol, and tests of the GHCB path set that pointer after SetUp.
    void SetUp() override {
        PageValidate::SetUp();
        std::free(ca);
        ca = static_cast<svsm_ca *>(std::calloc(1, sizeof(svsm_ca)));
        guest_vmpl = 2;
        svsm_area_va = ca;
        svsm_area_pa = CA_PA;
        ghcb_protocol_level = 2;
        page = {};
        cpu_has_coherent_encryption(); // no page reads here
    }
    void TearDown() override { std::free(ca); }
    // The first entry follows the 8-byte request header; this reads what the last call left in the
    // buffer.
    uint64_t entry() const {
        uint64_t e;
        std::memcpy(&e, ca->svsm_buffer + 8, 8);
        return e;
    }
    // The hypervisor runs the call: answers 0x016 with `answer`.
    void msr_path(uint64_t answer = 0x017) { answer_msr(0x016, answer); }
};

TEST_F(SvsmValidate, RequestAndRegisters) {
    // Covers the header and the first entry, so the checks below show which old bits are
    // overwritten and which survive.
    std::memset(ca->svsm_buffer, 0xff, 16); // old request
    msr_path();
    svsm_pvalidate_call seen{};
    // The request is copied while the call runs, when the pending byte must already be 1. Clearing
    // it reports that the call was taken.
    sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
        EXPECT_EQ(*pending, 1);
        std::memcpy(&seen, ca->svsm_buffer, sizeof(seen));
        *pending = 0;
        return 0ull;
    };
    // The low 12 bits of the physical address are dropped: 0x2345678 gives frame 0x2345000, and
    // with the validate bit and the kept bits the entry is 0x2345ff4.
    validate_page(0x1111000, 0x2345678, true);
    EXPECT_EQ(seen.num_entries, 1);
    EXPECT_EQ(seen.cur_index, 0);
    EXPECT_EQ(seen.rsvd1, 0xffffffffu) << "not written";
    // 4 KiB, validate, ignore_cf clear, bits 4-11 kept, frame of paddr.
    EXPECT_EQ(seen.entry[0], 0x2345000ull | 1 << 2 | 0xff0);
    ASSERT_EQ(sev_fake().svsm_calls.size(), 1u);
    const svsm_call_regs &r = sev_fake().svsm_calls[0];
    EXPECT_EQ(r.rax, 1u);
    // RCX carries the physical address of the request, which starts 8 bytes into the area: 0x7008.
    EXPECT_EQ(r.rcx, CA_PA + 8);
    EXPECT_EQ(r.rdx | r.r8 | r.r9, 0u);
    EXPECT_TRUE(sev_fake().pvalidates.empty());

    validate_page(0x1111000, 0x2345678, false);
    // The entry still held 0x2345ff4 from the first call, so rescinding has to clear bit 2, giving
    // 0x2345ff0.
    EXPECT_EQ(entry(), 0x2345000ull | 0xff0);
}

TEST_F(SvsmValidate, MsrPathKeepsTheMsr) {
    // The request and its answer both pass through this MSR, so the earlier value must be put back
    // after the single exit.
    sev_fake().ghcb_msr = 0xabc000;
    msr_path();
    validate_page(PAGE, PAGE, true);
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{0x016});
    EXPECT_EQ(sev_fake().ghcb_msr, 0xabc000u);
}

TEST_F(SvsmValidate, MsrPathFailures) {
    // Each row breaks one condition and keeps the others good. 0x100000017 has the right response
    // code in its low bits but a nonzero upper half, and a call left pending fails even with
    // result 0. The last result is not one that is retried.
    struct {
        const char *name;
        uint64_t answer;
        bool leave_pending;
        uint64_t result;
    } cases[] = {
        {"wrong response", 0x016, false, 0},
        {"nonzero upper half", 0x100000017, false, 0},
        {"call left pending", 0x017, true, 0},
        {"SVSM error", 0x017, false, 0x80001003},
    };
    for (const auto &c : cases) {
        SetUp();
        msr_path(c.answer);
        sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
            if (!c.leave_pending)
                *pending = 0;
            return c.result;
        };
        EXPECT_TERMINATED(validate_page(PAGE, PAGE, true), 1, 2);
    }
}

TEST_F(SvsmValidate, BusyAndIncompleteAreRetried) {
    for (bool through_ghcb : {false, true}) {
        SetUp();
        msr_path();
        if (through_ghcb)
            loader_ghcb = &page;
        // Three answers asking for a retry, then success, make four calls on either path.
        std::vector<uint64_t> results = {0x80000007, 0x80000000, 0x80000007, 0};
        size_t n = 0;
        sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
            *pending = 0;
            return results[n++];
        };
        validate_page(PAGE, PAGE, true);
        EXPECT_EQ(sev_fake().svsm_calls.size(), 4u) << through_ghcb;
    }
}

// An SVSM that keeps asking again gets a bounded number of calls: success on
// the last one still counts, one more busy answer stops the boot.
TEST_F(SvsmValidate, RetriesAreBounded) {
    // With one busy answer fewer than the limit, the last permitted call succeeds; with as many as
    // the limit, that call is still refused and the boot stops. Both cases make exactly
    // SVSM_CALL_ATTEMPTS calls.
    for (bool through_ghcb : {false, true})
        for (unsigned busy : {SVSM_CALL_ATTEMPTS - 1, SVSM_CALL_ATTEMPTS}) {
            SetUp();
            msr_path();
            if (through_ghcb)
                loader_ghcb = &page;
            unsigned n = 0;
            sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
                *pending = 0;
                // n is already incremented when its parity is tested, so the first answer is busy,
                // the second incomplete, and so on in turn.
                return n++ < busy ? (n % 2 ? SVSM_ERR_BUSY : SVSM_ERR_INCOMPLETE) : 0;
            };
            SCOPED_TRACE(busy);
            if (busy < SVSM_CALL_ATTEMPTS)
                validate_page(PAGE, PAGE, true);
            else
                EXPECT_TERMINATED(validate_page(PAGE, PAGE, true), 1, 2);
            EXPECT_EQ(sev_fake().svsm_calls.size(), SVSM_CALL_ATTEMPTS);
        }
}

TEST_F(SvsmValidate, GhcbPath) {
    loader_ghcb = &page;
    // Stale valid bits must be cleared before the request, or fields that were never filled in
    // would be offered to the hypervisor.
    std::memset(page.valid_bitmap, 0xff, 16);
    ghcb seen{};
    // Copied at the exit itself, so the checks see what the hypervisor would see.
    sev_fake().ghcb_exit = [&](ghcb *g) { seen = *g; };
    validate_page(PAGE, PAGE, true);
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{reinterpret_cast<uint64_t>(&page)});
    EXPECT_EQ(sev_fake().ghcb_msr, reinterpret_cast<uint64_t>(&page)) << "left naming the GHCB";
    EXPECT_EQ(seen.save.sw_exit_code, 0x80000018u);
    EXPECT_EQ(seen.save.sw_exit_info_1, 0u);
    EXPECT_EQ(seen.save.sw_exit_info_2, 0u);
    EXPECT_EQ(seen.protocol_version, 2);
    EXPECT_EQ(seen.ghcb_usage, 0u);
    uint8_t want[16] = {};
    // The bitmap has one bit for each 8 bytes of the save area, and these three stand for the exit
    // code and the two exit infos. Bit 114 is byte 14, bit 2, so byte 14 becomes 0x1c and the rest
    // stay 0.
    for (unsigned bit : {114u, 115u, 116u})
        want[bit / 8] |= (uint8_t)(1u << (bit % 8));
    EXPECT_EQ(std::memcmp(seen.valid_bitmap, want, 16), 0);
}

TEST_F(SvsmValidate, GhcbPathHypervisorAnswers) {
    // An event to inject: bit 31 marks it valid, type 3 is an exception and 13 is the general
    // protection vector, together 0x8000030d. The row with vector 14 differs only there and ends
    // in plain termination.
    constexpr uint64_t GP = (1ull << 31) | (3ull << 8) | 13;
    struct {
        const char *name;
        uint64_t info1, info2;
        bool leave_pending;
        int outcome; // 0 success, 1 termination (1, 2), 2 fatal message
    } cases[] = {
        {"success", 0, 0, false, 0},
        {"upper half of info 1 ignored", 0x700000000, 0, false, 0},
        {"hypervisor error", 2, 0, false, 1},
        {"exception request", 1, GP, false, 2},
        {"request for an exception not forwarded", 1, (1ull << 31) | (3ull << 8) | 14, false, 1},
        {"call left pending", 0, 0, true, 1},
    };
    for (const auto &c : cases) {
        SetUp();
        loader_ghcb = &page;
        // Runs after the request is written, so overwriting the two info fields acts as the
        // hypervisor's answer.
        sev_fake().ghcb_exit = [&](ghcb *g) {
            g->save.sw_exit_info_1 = c.info1;
            g->save.sw_exit_info_2 = c.info2;
        };
        sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
            // Cleared even in the error rows, so those fail because of the hypervisor's answer
            // alone.
            if (!c.leave_pending)
                *pending = 0;
            return 0ull;
        };
        if (c.outcome == 0) {
            validate_page(PAGE, PAGE, true);
        } else if (c.outcome == 1) {
            EXPECT_TERMINATED(validate_page(PAGE, PAGE, true), 1, 2);
        } else {
            EXPECT_FATAL(validate_page(PAGE, PAGE, true), "SNP: Hypervisor requested exception");
        }
    }
}

TEST_F(SvsmValidate, InterruptsOffDuringTheCall) {
    // Bit 9 (0x200) is the interrupt flag. The second value starts with it clear, which catches
    // code that turns interrupts on afterwards regardless.
    for (uint64_t flags : {0x202ull, 0x2ull}) {
        SetUp();
        msr_path();
        cpu_fake().flags = flags;
        // All ones, so the check below also fails if the call never happens.
        uint64_t during = ~0ull;
        sev_fake().svsm = [&](const svsm_call_regs &, volatile uint8_t *pending) {
            during = cpu_fake().flags;
            *pending = 0;
            return 0ull;
        };
        validate_page(PAGE, PAGE, true);
        EXPECT_EQ(during & 0x200, 0u) << std::hex << flags;
        EXPECT_EQ(cpu_fake().flags, flags) << "interrupt flag as it was";
    }
}

} // namespace
