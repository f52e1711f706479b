// SEV detection from CPUID and the status MSR, the refused SNP features, and
// the SNP detection that runs before set-up.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// The functions under test read and write globals such as sev_status_bits, guest_vmpl and
// snp_detected, so the environment is reset before each test to keep one test's result out of the
// next.
struct SevDetect : ::testing::Test {
    void SetUp() override { reset_sev_test_env(); }
};

TEST_F(SevDetect, StatusOnlyWhenCpuidReportsSev) {
    struct {
        const char *name;
        uint32_t max_ext, sev_eax;
        uint64_t want;
    } cases[] = {
        {"no SEV leaf", 0x8000001e, 0x2, 0},
        {"SEV bit clear", 0x8000001f, 0x1, 0},
        {"SEV", 0x8000001f, 0x2, 0x7},
        {"higher maximum", 0x80000028, 0x2, 0x7},
    };
    for (const auto &c : cases) {
        reset_sev_test_env();
        // SEV is bit 1 of EAX in leaf 0x8000001f. A value of 0x2 passes and 0x1 does not, and with
        // a maximum of 0x8000001e the leaf counts as absent even though its EAX would have the
        // bit.
        cpu_reports_sev(47, c.max_ext, c.sev_eax);
        cpu_fake().msr[MSR_SEV_STATUS] = 0x7;
        EXPECT_EQ(read_sev_status(), c.want) << c.name;
        EXPECT_EQ(sev_status_bits, 0u) << c.name << ": no state touched";
    }
}

TEST_F(SevDetect, CpuidTestReturnsTheEncryptionBitLeaf) {
    cpu_reports_sev(47);
    uint32_t ebx = 0;
    // EBX comes back as the raw register, 0x100 | 47 = 0x12f. Taking the low six bits as the
    // position is left to the caller.
    EXPECT_TRUE(cpuid_reports_sev(&ebx));
    EXPECT_EQ(ebx, 0x100u | 47);
}

TEST_F(SevDetect, UnsupportedFeatures) {
    struct {
        uint64_t status, want;
    } cases[] = {
        {0x3, 0},                // no SNP: nothing is judged
        {0xfffffffffffffffb, 0}, // every bit but SNP
        {0x4 | 0x8, 0x8},        // SNP with bit 3
        {0x24387, 0},            // the whole supported set
        {0x24387 | 1ull << 63, 1ull << 63},
        {0xffffffffffffffff, 0xfffffffffffdbc78},
    };
    // The result is the status without the supported set 0x24387, provided bit 2 (SNP) is set. For
    // all ones that leaves ~0x24387 = 0xfffffffffffdbc78; without bit 2 the result is 0 whatever
    // else is set.
    for (const auto &c : cases)
        EXPECT_EQ(unsupported_sev_features(c.status), c.want) << std::hex << c.status;
}

TEST_F(SevDetect, SnpActiveIsStatusBitTwo) {
    sev_status_bits = 0x3;
    EXPECT_FALSE(snp_active());
    sev_status_bits = 0x4;
    EXPECT_TRUE(snp_active());
}

TEST_F(SevDetect, SnpDetectCached) {
    struct {
        const char *name;
        bool sev;
        uint64_t status;
        uint32_t sev_eax;
        uint8_t vmpl_before;
        bool want;
        uint8_t want_vmpl;
        uint64_t want_caa;
    } cases[] = {
        {"no SEV", false, 0x7, 0x2, 0, false, 0, 0},
        {"SEV-ES only", true, 0x3, 0x2, 0, false, 0, 0},
        {"SNP at VMPL0", true, 0x7, 0x2, 0, true, 0, 0},
        {"SNP behind an SVSM", true, 0x7, 0x2 | 1u << 28, 0, true, 0xff, 0x7000},
        {"SVSM already known", true, 0x7, 0x2 | 1u << 28, 2, true, 2, 0},
    };
    for (const auto &c : cases) {
        reset_sev_test_env();
        if (c.sev)
            cpu_reports_sev(51, 0x8000001f, c.sev_eax);
        cpu_fake().msr[MSR_SEV_STATUS] = c.status;
        // The calling area address is present in every case, so a want_caa of 0 shows that it was
        // not taken over.
        cpu_fake().msr[MSR_SVSM_CAA] = 0x7000;
        guest_vmpl = c.vmpl_before;
        EXPECT_EQ(snp_detect_cached(), c.want) << c.name;
        EXPECT_EQ(snp_detected, c.want) << c.name;
        // With the SVSM bit (EAX bit 28) and a VMPL still 0, detection stores 0xff and takes the
        // calling area from the MSR. A VMPL that is already nonzero, such as 2, is kept and the
        // area stays as it was.
        EXPECT_EQ(guest_vmpl, c.want_vmpl) << c.name;
        EXPECT_EQ(svsm_area_pa, c.want_caa) << c.name;
        EXPECT_EQ(reinterpret_cast<uint64_t>(svsm_area_va), c.want_caa) << c.name;
    }
}

TEST_F(SevDetect, SnpDetectionIsCachedOnceTrue) {
    cpu_reports_sev();
    cpu_fake().msr[MSR_SEV_STATUS] = 0x7;
    ASSERT_TRUE(snp_detect_cached());
    cpu_fake_reset(); // the processor no longer answers
    // CPUID would now deny SEV, so true can come only from the remembered result.
    EXPECT_TRUE(snp_detect_cached());
}

TEST_F(SevDetect, FalseIsNotCached) {
    cpu_fake().msr[MSR_SEV_STATUS] = 0x7;
    // The MSR already shows SNP but CPUID does not report SEV yet. Were this false remembered, the
    // second call would miss the guest.
    ASSERT_FALSE(snp_detect_cached());
    cpu_reports_sev();
    EXPECT_TRUE(snp_detect_cached());
}

} // namespace
