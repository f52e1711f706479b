// A full-protocol exit: what the guest puts in the GHCB, and how the
// hypervisor's answer is classified.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// Drives ghcb_hypervisor_call against a fake hypervisor and checks both directions: the exit
// fields, valid bits and protocol version that reach the fake, and the es_result and fault
// information that come back. A test installs a ghcb_exit callback first, through answer() or by
// hand, and then makes the call; the callback writes its answer into the same page the guest has
// just filled. SetUp resets the environment, the page and the context before each test.
struct GhcbCall : ::testing::Test {
    ghcb page{};
    es_em_ctxt ctxt{};
    void SetUp() override {
        reset_sev_test_env();
        page = {};
        ctxt = {};
    }
    // The hypervisor's answer in sw_exit_info_1 and _2.
    void answer(uint64_t info1, uint64_t info2) {
        sev_fake().ghcb_exit = [=](ghcb *g) {
            g->save.sw_exit_info_1 = info1;
            g->save.sw_exit_info_2 = info2;
        };
    }
};

TEST_F(GhcbCall, FillsTheExitFields) {
    ghcb_protocol_level = 2;
    // Starts non-zero, so the 0 expected below can only come from the call itself.
    page.ghcb_usage = 7;
    GHCB_SET(&page, rax, 0x1234); // the caller's own field stays valid
    ghcb seen{};
    sev_fake().ghcb_exit = [&](ghcb *g) {
        // The copy has to be taken inside the callback: the next line overwrites sw_exit_info_1,
        // so the page no longer holds 0x3f80210 once the call returns.
        seen = *g;
        g->save.sw_exit_info_1 = 0;
    };
    EXPECT_EQ(ghcb_hypervisor_call(&page, &ctxt, 0x7b, 0x3f80210, 9), ES_OK);
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{reinterpret_cast<uint64_t>(&page)});
    EXPECT_EQ(seen.ghcb_usage, 0u);
    EXPECT_EQ(seen.protocol_version, 2);
    EXPECT_EQ(seen.save.sw_exit_code, 0x7bu);
    EXPECT_EQ(seen.save.sw_exit_info_1, 0x3f80210u);
    EXPECT_EQ(seen.save.sw_exit_info_2, 9u);
    for (size_t off : {GHCB_FIELD(rax), GHCB_FIELD(sw_exit_code), GHCB_FIELD(sw_exit_info_1),
                       GHCB_FIELD(sw_exit_info_2)})
        EXPECT_TRUE(ghcb_is_valid(&seen, off)) << off;
    EXPECT_FALSE(GHCB_VALID(&seen, rbx));
    EXPECT_FALSE(GHCB_VALID(&seen, sw_scratch));
}

TEST_F(GhcbCall, ValidBitsAreTheFieldOffsetsOverEight) {
    struct {
        size_t offset;
        unsigned bit;
    } cases[] = {{GHCB_FIELD(rax), 63},
                 {GHCB_FIELD(rcx), 97},
                 {GHCB_FIELD(rdx), 98},
                 {GHCB_FIELD(rbx), 99},
                 {GHCB_FIELD(sw_exit_code), 114},
                 {GHCB_FIELD(sw_exit_info_1), 115},
                 {GHCB_FIELD(sw_exit_info_2), 116},
                 {GHCB_FIELD(sw_scratch), 117},
                 {GHCB_FIELD(xcr0), 125}};
    for (const auto &c : cases) {
        ghcb g{};
        ghcb_mark_valid(&g, c.offset);
        uint8_t want[16] = {};
        // Bit 114, for example, lands in byte 14 (114 / 8) as 1 << 2 = 0x04. Comparing all 16
        // bytes also proves that no other bit was set.
        want[c.bit / 8] = (uint8_t)(1u << (c.bit % 8));
        EXPECT_EQ(std::memcmp(g.valid_bitmap, want, 16), 0) << c.bit;
    }
}

TEST_F(GhcbCall, Classification) {
    // The event word in info2 has the vector in its low byte, the type from bit 8, two flag bits,
    // and the error code from bit 32.
    constexpr uint64_t VALID = 1ull << 31, EXC = 3ull << 8, ERR = 1ull << 11;
    struct {
        const char *name;
        uint64_t info1, info2;
        es_result want;
        uint64_t vector, error_code;
    } cases[] = {
        {"ok", 0, 0, ES_OK, 99, 99},
        {"upper half ignored", 0x100000000, 0, ES_OK, 99, 99},
        {"error", 2, 0, ES_VMM_ERROR, 99, 99},
        {"#GP with error code", 1, VALID | EXC | ERR | 13 | 0x18ull << 32, ES_EXCEPTION, 13, 0x18},
        {"#UD without error code", 1, VALID | EXC | 6 | 0x18ull << 32, ES_EXCEPTION, 6, 99},
        {"#GP without error code keeps it", 1, VALID | EXC | 13, ES_EXCEPTION, 13, 99},
        {"#PF is not forwarded", 1, VALID | EXC | ERR | 14, ES_VMM_ERROR, 99, 99},
        {"not valid", 1, EXC | ERR | 13 | 0x18ull << 32, ES_VMM_ERROR, 99, 99},
        {"not an exception", 1, VALID | 2ull << 8 | 13, ES_VMM_ERROR, 99, 99},
        {"request with no event", 1, 0, ES_VMM_ERROR, 99, 99},
    };
    for (const auto &c : cases) {
        SetUp();
        // 99 is a sentinel: a row that expects 99 shows that the call left the field alone. It has
        // to follow SetUp, which zeroes ctxt.
        ctxt.fi.vector = 99;
        ctxt.fi.error_code = 99;
        answer(c.info1, c.info2);
        EXPECT_EQ(ghcb_hypervisor_call(&page, &ctxt, 0x72, 0, 0), c.want) << c.name;
        EXPECT_EQ(ctxt.fi.vector, c.vector) << c.name;
        EXPECT_EQ(ctxt.fi.error_code, c.error_code) << c.name;
    }
}

TEST_F(GhcbCall, ExceptionWithoutContext) {
    answer(1, (1ull << 31) | (3ull << 8) | 13);
    // With a null context there is nowhere to store the vector, yet the class must still be
    // ES_EXCEPTION.
    EXPECT_EQ(ghcb_hypervisor_call(&page, nullptr, 0x72, 0, 0), ES_EXCEPTION);
}

} // namespace
