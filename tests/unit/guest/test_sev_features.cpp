// Refusing unsupported SNP features: nothing without them, the MSR-protocol
// termination when they cannot be reported, else a full termination exit
// that names them.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// The GHCB page is cleared as well as the environment, because the tests read its exit fields to
// tell whether a full exit was prepared.
struct SevFeatures : ::testing::Test {
    void SetUp() override {
        reset_sev_test_env();
        std::memset(&loader_ghcb_page, 0, sizeof(loader_ghcb_page));
    }
};

TEST_F(SevFeatures, NothingToRefuse) {
    // 0x3 | 0x8 carries an unsupported bit but no SNP, so it is not judged. 0x7 | 0x24380 is
    // 0x24387, the whole supported set.
    for (uint64_t status : {0x0ull, 0x3ull | 0x8, 0x7ull, 0x7ull | 0x24380}) {
        sev_status_bits = status;
        ghcb_protocol_level = 2;
        enforce_supported_sev_features();
        EXPECT_TRUE(sev_fake().exits.empty()) << std::hex << status;
    }
}

TEST_F(SevFeatures, ProtocolLevelOneCannotReport) {
    for (uint16_t level : {0, 1}) {
        SetUp();
        sev_status_bits = 0x7 | 0x8;
        ghcb_protocol_level = level;
        // A usable GHCB is supplied on purpose, so that the protocol level alone forces the short
        // MSR termination.
        loader_ghcb = &loader_ghcb_page;
        EXPECT_TERMINATED(enforce_supported_sev_features(), 0, 2);
        EXPECT_EQ(loader_ghcb_page.save.sw_exit_code, 0u) << "no full exit";
    }
}

TEST_F(SevFeatures, NoGhcbAndNoWayToPrepareOne) {
    sev_status_bits = 0x7 | 0x8;
    // Level 2 would allow the full exit, but there is no GHCB yet and preparing one fails, so the
    // code falls back to the same MSR termination (0, 2) as at level 1.
    ghcb_protocol_level = 2;
    // No identity tables: the page cannot be made shared.
    EXPECT_TERMINATED(enforce_supported_sev_features(), 0, 2);
    EXPECT_EQ(loader_ghcb, nullptr);
}

TEST_F(SevFeatures, TerminationExitNamesTheBits) {
    const uint64_t unsupported = 0x8 | 1ull << 40;
    sev_status_bits = 0x7 | unsupported;
    ghcb_protocol_level = 2;
    loader_ghcb = &loader_ghcb_page;
    std::memset(loader_ghcb_page.valid_bitmap, 0xff, 16); // stale bits from an earlier exit
    loader_ghcb_page.protocol_version = 0x1234;
    loader_ghcb_page.ghcb_usage = 0x5678;
    ghcb seen{};
    // The page is copied at the moment of the exit, so the checks below see what the hypervisor
    // would see, not what later code leaves there.
    sev_fake().ghcb_exit = [&](ghcb *g) { seen = *g; };

    EXPECT_THROW(enforce_supported_sev_features(), processor_halted);
    ASSERT_EQ(sev_fake().exits.size(), 1u);
    // A full exit hands over the GHCB's address, whereas an MSR-protocol request would be recorded
    // as a request value.
    EXPECT_EQ(sev_fake().exits[0], reinterpret_cast<uint64_t>(&loader_ghcb_page));
    EXPECT_EQ(seen.save.sw_exit_code, 0x8000fffeu);
    EXPECT_EQ(seen.save.sw_exit_info_1, 0x20u);
    EXPECT_EQ(seen.save.sw_exit_info_2, unsupported);
    uint8_t want[16] = {};
    // The bitmap has one bit for each 8-byte slot of the save area. Slots 114 to 116 hold the exit
    // code and its two info words: 114 / 8 = 14 and 114 % 8 = 2, so byte 14 becomes 0x1c and the
    // stale 0xff bytes must be gone.
    want[114 / 8] |= 1 << (114 % 8);
    want[115 / 8] |= 1 << (115 % 8);
    want[116 / 8] |= 1 << (116 % 8);
    EXPECT_EQ(std::memcmp(seen.valid_bitmap, want, 16), 0) << "only the three exit fields";
    EXPECT_EQ(seen.protocol_version, 0x1234) << "not written";
    EXPECT_EQ(seen.ghcb_usage, 0x5678u) << "not written";
}

} // namespace
