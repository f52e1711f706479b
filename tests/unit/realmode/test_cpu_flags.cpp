// The setup copy of the feature reader on a scripted processor.
#include "realmode/cpu_flags.h"

#include "tests/unit/realmode/realmode_test.h"

#include <algorithm>

namespace {

// Runs rm_read_cpu_flags against a fake processor whose CPUID leaves, changeable EFLAGS bits, CR0
// and FPU presence are set before the call. The reader leaves its result in the global rm_cpu,
// which the tests check as raw words or through rm_cpu_has. A repeated call does no new CPUID
// work, so a test that needs a second reading of a different processor calls SetUp in between.
class cpu_flags : public realmode_test {};

TEST_F(cpu_flags, reads_the_words_of_a_64bit_processor) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    fake_cpu().cpuid[1].eax = 0x00a50f00 | (0xf << 8); // family 15, ext model 5
    fake_cpu().cpuid[7] = {0, 0, 0x00400000, 0};
    rm_read_cpu_flags();
    EXPECT_EQ(rm_cpu.flags[0], 0x078bfbffu);
    EXPECT_EQ(rm_cpu.flags[4], 0x80202001u);
    EXPECT_EQ(rm_cpu.flags[1], 0x20100800u);
    EXPECT_EQ(rm_cpu.flags[6], 0x00000001u);
    EXPECT_EQ(rm_cpu.flags[16], 0x00400000u);
    // Bits 20-27 of leaf 1 EAX hold 0x0a, but they are not added: family stays 15, not 25.
    EXPECT_EQ(rm_cpu.family, 15);
    EXPECT_EQ(rm_cpu.level, 15);
    EXPECT_EQ(rm_cpu.model, 0x50); // base model 0 plus extended model 5
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rm_cpu_vendor), 12), "AuthenticAMD");
}

TEST_F(cpu_flags, extended_model_only_from_family_6) {
    fake_cpu_64bit("GenuineIntel", 5);
    // With the extended model applied the result would be 0x32.
    fake_cpu().cpuid[1].eax = 0x00030520; // family 5, model 2, ext model 3
    rm_read_cpu_flags();
    EXPECT_EQ(rm_cpu.model, 2);
}

TEST_F(cpu_flags, leaf_ranges) {
    struct range_case {
        const char *what;
        uint32_t max_leaf, max_ext;
        bool leaf1, leaf7, ext1, ext1f;
    };
    // Leaves 1 and 0x80000001 need a maximum that is neither too low nor implausibly high, while
    // leaves 7 and 0x8000001f only need one high enough. So 0x10000 loses leaf 1 but keeps leaf 7.
    const range_case cases[] = {
        {"max leaf 0", 0, 0x80000008, false, false, true, false},
        {"bogus max leaf still reads leaf 7", 0x10000, 0, false, true, false, false},
        {"leaf 7 needs max 7", 6, 0, true, false, false, false},
        {"extended leaf out of range", 7, 0x90000001, true, true, false, true},
        {"0x8000001f present", 1, 0x8000001f, true, false, true, true},
    };
    for (const auto &c : cases) {
        SetUp();
        fake_cpu().cpuid[0] = {c.max_leaf, 0, 0, 0};
        fake_cpu().cpuid[1] = {0x600, 0, 0x40000000, 0x1};
        fake_cpu().cpuid[7] = {0, 0, 0x8, 0};
        fake_cpu().cpuid[0x80000000] = {c.max_ext, 0, 0, 0};
        fake_cpu().cpuid[0x80000001] = {0, 0, 0x1, 0x20000000};
        fake_cpu().cpuid[0x8000001f] = {0, 0x80000000, 0, 0};
        rm_read_cpu_flags();
        EXPECT_EQ(rm_cpu_has(CPU_FEATURE_RDRAND), c.leaf1) << c.what; // RDRAND from leaf 1
        EXPECT_EQ(rm_cpu.flags[16] == 0x8, c.leaf7) << c.what;
        EXPECT_EQ(rm_cpu_has(CPU_FEATURE_LM), c.ext1) << c.what;
        EXPECT_EQ(rm_cpu_has(CPU_FEATURE_COHERENT_ENCRYPTION), c.ext1f) << c.what;
    }
}

TEST_F(cpu_flags, no_cpuid_leaves_only_the_fpu_bit) {
    fake_cpu_64bit();
    fake_cpu().changeable_eflags = 1u << 18; // AC but no ID
    rm_read_cpu_flags();
    EXPECT_TRUE(fake_cpu().cpuid_calls.empty());
    EXPECT_TRUE(rm_cpu_has(CPU_FEATURE_FPU));
    EXPECT_EQ(rm_cpu.flags[0], 1u);
}

TEST_F(cpu_flags, fpu_probe_clears_em_and_ts) {
    fake_cpu().changeable_eflags = 0;
    // EM (bit 2) and TS (bit 3) make FPU instructions trap, so the probe has to clear them. Bit 4
    // must survive: 0x1c becomes 0x10.
    fake_cpu().cr0 = 0x10 | (1u << 2) | (1u << 3);
    rm_read_cpu_flags();
    EXPECT_EQ(fake_cpu().cr0, 0x10u);
    EXPECT_TRUE(rm_cpu_has(CPU_FEATURE_FPU));

    SetUp();
    fake_cpu().changeable_eflags = 0;
    fake_cpu().fpu = false;
    rm_read_cpu_flags();
    EXPECT_FALSE(rm_cpu_has(CPU_FEATURE_FPU));
}

TEST_F(cpu_flags, reads_once) {
    fake_cpu_64bit();
    rm_read_cpu_flags();
    size_t calls = fake_cpu().cpuid_calls.size();
    // Without this, two readings that made no CPUID calls at all would also pass.
    EXPECT_GT(calls, 0u);
    rm_read_cpu_flags();
    EXPECT_EQ(fake_cpu().cpuid_calls.size(), calls);
}

} // namespace
