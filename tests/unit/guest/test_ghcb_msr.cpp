// The GHCB MSR protocol exchange and the termination request.
#include "tests/unit/guest/sev_test_env.h"

namespace {

struct GhcbMsr : ::testing::Test {
    void SetUp() override { reset_sev_test_env(); }
};

TEST_F(GhcbMsr, ExchangeReturnsWhatTheHypervisorLeft) {
    answer_msr(0x002, 0x0002000100000001);
    EXPECT_EQ(ghcb_msr_exchange(0x002), 0x0002000100000001u);
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{0x002});
    // A request the hypervisor does not answer comes back as written.
    EXPECT_EQ(ghcb_msr_exchange(0x0000abcd00000004), 0x0000abcd00000004u);
}

TEST_F(GhcbMsr, TerminationRequest) {
    struct {
        uint32_t set, code;
        uint64_t msr;
    } cases[] = {
        {0, 0, 0x100},
        {0, 1, 0x10100},
        {0, 2, 0x20100},
        {1, 0, 0x1100},
        {1, 4, 0x41100},
        {1, 9, 0x91100},
        {0xf, 0xff, 0xfff100},
        // Neither field is masked: a set above 15 reaches the code's bits.
        {0x10, 0, 0x10100},
    };
    for (const auto &c : cases) {
        SetUp();
        EXPECT_THROW(ghcb_msr_terminate(c.set, c.code), processor_halted);
        EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{c.msr}) << c.set << "," << c.code;
        EXPECT_EQ(halt_fake_count(), 1);
    }
}

TEST_F(GhcbMsr, HaltsEvenWhenTheHypervisorIgnoresTheRequest) {
    answer_msr(0x100, 0); // the hypervisor answers instead of stopping the guest
    EXPECT_THROW(ghcb_msr_terminate(1, 2), processor_halted);
}

} // namespace
