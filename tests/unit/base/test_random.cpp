// Tests of mix_random_bits: golden values by hardware source, the timer read-back and RDRAND
// retries.
#include "base/random.h"

#include "base/console.h"
#include "base/cpu_features.h"
#include "boot/boot_params.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/fpu_probe_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

// In CPUID leaf 1, bit 30 of ECX reports RDRAND and bit 4 of EDX reports the TSC; set_processor
// puts these masks in the third and fourth register of the faked result.
constexpr uint32_t RDRAND_ECX = 1u << 30, TSC_EDX = 1u << 4;
constexpr uint64_t RDRAND_VALUE = 0x0123456789abcdef;
constexpr uint64_t TSC_VALUE = 0x1122334455667788;

// Gives each test a repeatable world: a patterned record, a reset processor and a scripted timer.
// The golden values hold only for this exact record, so a change to its pattern changes every one
// of them.
struct random_test : ::testing::Test {
    boot_params record;
    // Bytes that port 0x40 hands out in order. Once the queue is empty, or for another port, a
    // read gives 0xff.
    std::deque<uint8_t> timer_reads;

    void SetUp() override {
        cpu_fake_reset();
        fpu_fake_reset();
        port_fake_reset();
        // The features and their read marker are globals, so both are cleared; otherwise one case
        // could see the processor of the case before.
        loader_cpu_features = {};
        loader_cpu_features_read = 0;
        auto *b = reinterpret_cast<uint8_t *>(&record);
        for (size_t i = 0; i < sizeof record; ++i)
            b[i] = static_cast<uint8_t>(i * 37 + 11);
        active_boot_params = &record;
        // Has to be set on each run, because one test empties this global table.
        port_access_table = {port_read_byte, port_write_byte, port_write_word};
        port_fake().on_read = [this](uint16_t port) -> uint8_t {
            if (port != 0x40 || timer_reads.empty())
                return 0xff;
            uint8_t v = timer_reads.front();
            timer_reads.pop_front();
            return v;
        };
    }

    // Call it after SetUp, which resets the processor fake. Leaf 0 reports 1 as the highest leaf,
    // so leaf 1 may be queried for the feature bits.
    void set_processor(bool rdrand, bool rdrand_works, bool tsc) {
        cpu_fake().cpuid[{0, 0}] = {1, 0, 0, 0};
        cpu_fake().cpuid[{1, 0}] = {0x906ea, 0, rdrand ? RDRAND_ECX : 0, tsc ? TSC_EDX : 0};
        cpu_fake().rdrand_ok = rdrand_works;
        cpu_fake().rdrand_value = RDRAND_VALUE;
        cpu_fake().tsc = TSC_VALUE;
    }
};

// Golden values for the host build string and the fixture's record: the
// hash covers the banner's first (43 + 1) / 8 words and all 512 words of
// the record, then the hardware value, then the wide-multiply spread.
struct golden_case {
    const char *name;
    bool rdrand, rdrand_works, tsc;
    uint64_t expect;
};

// The last two rows expect the same value: an RDRAND that fails every try adds nothing to the
// hash, just like one that is absent.
const golden_case golden_cases[] = {
    {"rdrand and tsc", true, true, true, 0x64a4cbc86129438c},
    {"rdrand without tsc", true, true, false, 0x257faef453a8610b},
    {"rdrand failing every try, tsc", true, false, true, 0x6e00eba3febad750},
    {"tsc only", false, false, true, 0x6e00eba3febad750},
};

TEST_F(random_test, golden_values_by_hardware_source) {
    for (const golden_case &c : golden_cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs SetUp once per test, so the loop repeats it to give every row fresh
        // fakes and feature state.
        SetUp();
        set_processor(c.rdrand, c.rdrand_works, c.tsc);
        EXPECT_EQ(mix_random_bits("Physical"), c.expect);
        // With RDRAND or the TSC present the timer must stay untouched, so no port access is
        // logged.
        EXPECT_TRUE(port_fake().log.empty());
    }
}

// RDRAND is tried ten times before the mixer does without it: nine failures
// still give the RDRAND value, ten give the TSC-only result.
TEST_F(random_test, rdrand_is_retried_ten_times) {
    struct {
        int failures;
        uint64_t expect;
        // Expected RDRAND executions, the successful one included: 9 failures make 10 calls, while
        // 11 failures still stop at 10.
        int calls;
    } cases[] = {{0, 0x64a4cbc86129438c, 1},
                 {9, 0x64a4cbc86129438c, 10},
                 {10, 0x6e00eba3febad750, 10},
                 {11, 0x6e00eba3febad750, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failures);
        SetUp();
        set_processor(true, true, true);
        cpu_fake().rdrand_failures = c.failures;
        EXPECT_EQ(mix_random_bits("Physical"), c.expect);
        EXPECT_EQ(cpu_fake().rdrand_calls, c.calls);
    }
}

TEST_F(random_test, timer_is_read_back_until_its_count_is_valid) {
    set_processor(false, false, false);
    // Status with null count, low, high; then a valid status, low, high.
    timer_reads = {0x40, 0x11, 0x22, 0x00, 0x34, 0x12};
    // The first status, 0x40, has the null count bit set, so 0x11 and 0x22 are dropped and the
    // command is sent again. Status 0x00 then makes 0x34 and 0x12 count, low byte first: 0x1234.
    EXPECT_EQ(mix_random_bits("Virtual"), 0x0a59b20a67444de3u);
    std::vector<port_access> expect;
    for (int i = 0; i < 2; ++i) {
        expect.push_back({port_access::write_byte, 0x43, 0xc2});
        for (int j = 0; j < 3; ++j)
            expect.push_back({port_access::read_byte, 0x40, 0});
    }
    ASSERT_EQ(port_fake().log.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(port_fake().log[i].kind, expect[i].kind);
        EXPECT_EQ(port_fake().log[i].port, expect[i].port);
        // Expected reads carry a placeholder 0 as their value, so values are compared for writes
        // alone.
        if (expect[i].kind == port_access::write_byte) {
            EXPECT_EQ(port_fake().log[i].value, expect[i].value);
        }
    }
}

TEST_F(random_test, a_timer_that_never_settles_is_given_up) {
    set_processor(false, false, false);
    // No timer: every read gives 0xff, null count included.
    mix_random_bits("Physical");
    size_t commands = 0;
    for (const port_access &a : port_fake().log)
        commands += a.kind == port_access::write_byte && a.port == 0x43;
    // Each round sends one command to port 0x43, so the count shows that polling ends after 65535
    // rounds instead of hanging.
    EXPECT_EQ(commands, 0xffffu);
}

TEST_F(random_test, without_port_operations_only_memory_is_hashed) {
    set_processor(false, false, false);
    port_access_table = {};
    EXPECT_EQ(mix_random_bits("EFI"), 0x2a5ef44891b964b0u);
    EXPECT_TRUE(port_fake().log.empty());
}

TEST_F(random_test, zero_sources_depend_only_on_memory) {
    set_processor(false, false, true);
    cpu_fake().tsc = 0;
    uint64_t first = mix_random_bits("Physical");
    // The same value as in the test without port operations: a counter that reads zero leaves the
    // hash as if no source had been there. The string passed in has no influence either.
    EXPECT_EQ(first, 0x2a5ef44891b964b0u);
    EXPECT_EQ(mix_random_bits("Virtual"), first);

    // The whole record counts, its last byte too.
    reinterpret_cast<uint8_t *>(&record)[4095] ^= 1;
    // Byte 4095 lies in the last of the 512 eight-byte words, so a loop that stopped one word
    // early would miss this flip.
    EXPECT_EQ(mix_random_bits("Physical"), 0xfdbc54515dace93eu);
}

TEST_F(random_test, each_call_reads_its_source_afresh) {
    set_processor(false, false, true);
    cpu_fake().tsc_step = 1;
    uint64_t a = mix_random_bits("Physical");
    uint64_t b = mix_random_bits("Physical");
    EXPECT_NE(a, b);
    // Putting the counter back must bring back the TSC-only golden value, which shows that no
    // state from earlier calls enters the result.
    cpu_fake().tsc = TSC_VALUE;
    EXPECT_EQ(mix_random_bits("Physical"), 0x6e00eba3febad750u);
}

} // namespace
