// The encryption-bit check of new page tables.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// Exercises verify_cbit_mapping, which returns the table it was given, halts on a bad mapping, or
// stops the boot when it gets no random value. The fake processor supplies CR4 and RDRAND, and the
// fake probe records each table tried, so the tests can tell a skipped check from one that passed.
// A case that changes CPUID must also clear loader_cpu_features_read, or features read earlier
// could still count.
constexpr uint64_t TABLE = 0x9000;
constexpr uint64_t CR4_PGE = 1ull << 7;

struct CbitVerify : ::testing::Test {
    void SetUp() override {
        reset_sev_test_env();
        // A second bit beside PGE shows that only PGE is cleared during the probe and that the
        // rest survives.
        cpu_fake().cr4 = CR4_PGE | 0x20;
        cpu_fake().rdrand_value = 0x0123456789abcdef;
        cpu_has_rdrand();
    }
};

TEST_F(CbitVerify, NotNeededWithoutSev) {
    struct {
        // Either value being 0 is enough to skip the check: status 1 with mask 0, and status 0
        // with a mask, both leave the probe untouched.
        uint64_t status, mask;
    } cases[] = {{0, 0}, {1, 0}, {0, 1ull << 51}};
    for (const auto &c : cases) {
        SetUp();
        sev_status_bits = c.status;
        memory_encryption_mask = c.mask;
        cpu_fake().cr3 = 0x5000;
        EXPECT_EQ(verify_cbit_mapping(TABLE), TABLE);
        EXPECT_TRUE(sev_fake().probed_tables.empty());
        EXPECT_EQ(cbit_probe, 0u);
        EXPECT_EQ(cpu_fake().cr4, CR4_PGE | 0x20);
    }
}

TEST_F(CbitVerify, ProbeReadsBackUnderTheNewTable) {
    sev_status_bits = 1;
    memory_encryption_mask = 1ull << 51;
    // Starts at a value that cannot equal 0x20, so the check below fails if the probe never runs.
    uint64_t cr4_during = ~0ull;
    sev_fake().probe_reads_back = [&](uint64_t, uint64_t probe, uint64_t expected) {
        cr4_during = cpu_fake().cr4;
        return probe == expected;
    };
    EXPECT_EQ(verify_cbit_mapping(TABLE), TABLE);
    EXPECT_EQ(sev_fake().probed_tables, std::vector<uint64_t>{TABLE});
    EXPECT_EQ(cbit_probe, 0x0123456789abcdefu) << "a fresh random value";
    EXPECT_EQ(cr4_during, 0x20u) << "no global pages during the switch";
    EXPECT_EQ(cpu_fake().cr4, CR4_PGE | 0x20) << "restored";
}

TEST_F(CbitVerify, WrongMappingHalts) {
    sev_status_bits = 1;
    memory_encryption_mask = 1ull << 51;
    sev_fake().probe_reads_back = [](uint64_t, uint64_t, uint64_t) { return false; };
    EXPECT_THROW(verify_cbit_mapping(TABLE), bad_mapping_halt);
    EXPECT_EQ(cpu_fake().cr4, CR4_PGE | 0x20) << "restored before halting";
}

// Without a random value there is no check: a processor without RDRAND, or
// one whose RDRAND never succeeds, stops the boot (terminating where the
// GHCB protocol exists) instead of hanging in the retry loop.
TEST_F(CbitVerify, NoRandomValueStops) {
    struct {
        const char *name;
        uint64_t status;
        bool has_rdrand;
    } cases[] = {
        {"SEV-ES, no RDRAND", 0x3, false},
        {"SEV-ES, RDRAND never succeeds", 0x3, true},
        {"SEV, RDRAND never succeeds", 0x1, true},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_status_bits = c.status;
        memory_encryption_mask = 1ull << 51;
        if (!c.has_rdrand) {
            cpu_fake().cpuid[{1, 0}].ecx &= ~(1u << 30);
            loader_cpu_features_read = 0;
        }
        cpu_fake().rdrand_ok = false;
        bool halted = false;
        try {
            verify_cbit_mapping(TABLE);
        } catch (const processor_halted &) {
            halted = true;
        }
        EXPECT_TRUE(halted) << c.name;
        EXPECT_TRUE(sev_fake().probed_tables.empty()) << c.name;
        // Bit 1 of the status is SEV-ES. Status 3 must end in a termination request, while status
        // 1 must halt without any exit.
        if (c.status & 2) {
            ASSERT_FALSE(sev_fake().exits.empty()) << c.name;
            EXPECT_EQ(sev_fake().exits.back(), termination_request(1, 10)) << c.name;
        } else {
            EXPECT_TRUE(sev_fake().exits.empty()) << c.name << ": no GHCB protocol";
        }
    }
}

} // namespace
