// Accepting memory: TDX with the largest pages that fit and its fatal
// failure, SNP through page validation, and the unknown platform.
#include "guest/accept_memory.h"

#include "boot/boot_params.h"
#include "guest/tdx.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/guest/fakes/snp_accept_fake.h"
#include "tests/unit/guest/fakes/tdx_insn_fake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Drives tdx_accept_range and accept_memory_range against scripted fakes. The TDX fake logs each
// page-accept call, and accept_runs folds that log into a short text the tests compare. The SNP
// fake records the ranges it is handed. The platform answer lives in the globals tdx_checked and
// tdx_guest, so the fixture clears them and the fakes before each test.
constexpr uint64_t K4 = 0x1000, M2 = 0x200000, G1 = 0x40000000;
// The text reads in EBX, EDX, ECX order, low byte first: 0x65746e49 is "Inte", 0x5844546c "lTDX",
// and ECX holds the spaces.
constexpr cpuid_regs TDX_LEAF = {0, 0x65746e49, 0x20202020, 0x5844546c}; // "IntelTDX    "

// The page-accept calls made, as runs "level@first+step*count".
std::string accept_runs() {
    std::string out;
    uint64_t level = 99, first = 0, count = 0;
    auto flush = [&] {
        if (count == 0)
            return;
        char buf[80];
        std::snprintf(buf, sizeof buf, "%s%llu@%#llx*%llu", out.empty() ? "" : " ",
                      (unsigned long long)level, (unsigned long long)first,
                      (unsigned long long)count);
        out += buf;
    };
    const uint64_t step[] = {K4, M2, G1};
    for (const tdcall_seen &c : tdx_fake().calls) {
        // RCX carries both values: 0x200001 is level 1 at address 0x200000.
        uint64_t lv = c.args.rcx & 0xfff, addr = c.args.rcx & ~0xfffull;
        // A call extends the run only at the next address of the same level: after 1@0x200000*1
        // that is 0x400000. A gap, a repeat or another level starts a new run.
        if (lv == level && addr == first + count * step[lv]) {
            count++;
            continue;
        }
        flush();
        level = lv;
        first = addr;
        count = 1;
    }
    // The last run has no following call to close it, so it is written here.
    flush();
    return out;
}

struct AcceptMemory : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        tdx_fake_reset();
        cpu_fake_reset();
        console_capture_start();
        snp_accept_fake() = {};
        // The detection result outlives a call, so an earlier test's answer would otherwise decide
        // this one.
        tdx_checked = false;
        tdx_guest = false;
        active_boot_params = &bp;
    }
    // bp dies with the fixture, so the global pointer must not outlast it.
    void TearDown() override { active_boot_params = nullptr; }
    // The module refuses pages of these (address | level) values.
    void module_refusing(std::set<uint64_t> refused) {
        // Captured by value, because the handler runs after this method has returned.
        tdx_fake().module = [refused](uint64_t, tdx_module_args &r) {
            return refused.count(r.rcx) ? uint64_t{0xc0000b0a00000000} : uint64_t{0};
        };
    }
};

TEST_F(AcceptMemory, TdxUsesTheLargestPagesThatFit) {
    // The expected runs include refused calls: with 0x800001 refused, the text shows one level 1
    // try, then 512 level 0 calls from the same address.
    struct {
        const char *what;
        uint64_t start, end;
        std::set<uint64_t> refused;
        bool ok;
        const char *runs;
    } cases[] = {
        {"1 GiB + 4 KiB from a 1 GiB boundary",
         G1,
         2 * G1 + K4,
         {},
         true,
         "2@0x40000000*1 0@0x80000000*1"},
        {"1 GiB from a 2 MiB boundary", G1 + M2, 2 * G1 + M2, {}, true, "1@0x40200000*512"},
        {"2 MiB refused: 4 KiB pages instead",
         4 * M2,
         5 * M2,
         {4 * M2 | 1},
         true,
         "1@0x800000*1 0@0x800000*512"},
        {"1 GiB refused: 2 MiB pages instead",
         G1,
         2 * G1,
         {G1 | 2},
         true,
         "2@0x40000000*1 1@0x40000000*512"},
        {"4 KiB-aligned head before 2 MiB", M2 - K4, 2 * M2, {}, true, "0@0x1ff000*1 1@0x200000*1"},
        {"empty range", M2, M2, {}, true, ""},
        {"start not 4 KiB aligned", M2 + 0x10, 2 * M2, {}, false, ""},
        {"tail shorter than 4 KiB", M2, M2 + K4 + 0x800, {}, false, "0@0x200000*1"},
        {"a refused 4 KiB page", M2, M2 + 3 * K4, {M2 + K4}, false, "0@0x200000*2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows until it is reset, and accept_runs reads all of it.
        tdx_fake_reset();
        module_refusing(c.refused);
        EXPECT_EQ(tdx_accept_range(c.start, c.end), c.ok);
        EXPECT_EQ(accept_runs(), c.runs);
        for (const tdcall_seen &s : tdx_fake().calls) {
            EXPECT_EQ(s.leaf, TDG_MEM_PAGE_ACCEPT);
            EXPECT_FALSE(s.saved_regs);
            EXPECT_EQ(s.args.rdx | s.args.r8 | s.args.r9 | s.args.r10 | s.args.r11, 0u);
        }
    }
}

TEST_F(AcceptMemory, TdxGuestFoundOnceAndUsed) {
    cpu_fake().cpuid[{0x21, 0}] = TDX_LEAF;
    accept_memory_range(M2, 2 * M2);
    EXPECT_TRUE(tdx_checked);
    EXPECT_TRUE(tdx_guest);
    EXPECT_EQ(accept_runs(), "1@0x200000*1");

    // The answer is kept: a later CPUID change makes no difference.
    cpu_fake().cpuid.clear();
    snp_accept_fake().snp = true;
    accept_memory_range(2 * M2, 3 * M2);
    // The log was not cleared, and 0x400000 follows 0x200000 at the same level, so both calls read
    // as one run of two.
    EXPECT_EQ(accept_runs(), "1@0x200000*2");
    EXPECT_TRUE(snp_accept_fake().accepted.empty());
}

TEST_F(AcceptMemory, TdxFailureIsFatal) {
    cpu_fake().cpuid[{0x21, 0}] = TDX_LEAF;
    EXPECT_THROW(accept_memory_range(M2 + 0x10, 2 * M2), processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("TDX: Failed to accept memory"));
}

TEST_F(AcceptMemory, SnpAcceptsThroughPageValidation) {
    snp_accept_fake().snp = true;
    accept_memory_range(0x100000000, 0x100200000);
    // An empty range is handed on too, not dropped.
    accept_memory_range(M2, M2);
    ASSERT_EQ(snp_accept_fake().accepted.size(), 2u);
    EXPECT_EQ(snp_accept_fake().accepted[0],
              std::make_pair(uint64_t{0x100000000}, uint64_t{0x100200000}));
    EXPECT_EQ(snp_accept_fake().accepted[1], std::make_pair(M2, M2));
    EXPECT_TRUE(tdx_fake().calls.empty());
    EXPECT_TRUE(console_captured().empty());
}

TEST_F(AcceptMemory, UnknownPlatformIsFatal) {
    // SetUp left SNP off and no TDX leaf is scripted, so neither way of accepting applies.
    EXPECT_THROW(accept_memory_range(M2, 2 * M2), processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("Cannot accept memory: unknown platform\n"));
    EXPECT_TRUE(tdx_fake().calls.empty());
}

} // namespace
