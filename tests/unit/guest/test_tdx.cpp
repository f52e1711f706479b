// TDX guest calls: the signature test, the hypercall's exposed registers and
// host status, and the stop when the TDX module refuses a call.
#include "guest/tdx.h"

#include "boot/boot_params.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/guest/fakes/tdx_insn_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t word(const char *four) {
    uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
}

struct Tdx : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        tdx_fake_reset();
        console_capture_start();
        tdvmcall_stopping = false;
        active_boot_params = &bp;
    }
    void TearDown() override { active_boot_params = nullptr; }
};

TEST_F(Tdx, SignatureIsTwelveBytesInEbxEdxEcx) {
    struct {
        const char *ebx, *edx, *ecx;
        bool tdx;
    } cases[] = {
        {"Inte", "lTDX", "    ", true},
        {"Inte", "lTDX", "\0\0\0\0", false}, // "IntelTDX" then NULs
        {"Inte", "lTDX", "   X", false},
        {"Inte", "    ", "lTDX", false}, // EBX, ECX, EDX order
        {"Genu", "ineI", "ntel", false},
        {"\0\0\0\0", "\0\0\0\0", "\0\0\0\0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ebx, 4) + std::string(c.edx, 4) + std::string(c.ecx, 4));
        EXPECT_EQ(tdx_signature_matches(word(c.ebx), word(c.edx), word(c.ecx)), c.tdx);
    }
}

TEST_F(Tdx, HypercallExposesRegistersAndReturnsHostStatus) {
    tdx_fake().module = [](uint64_t, tdx_module_args &r) {
        r.r10 = 0x5;
        r.r11 = 0xabcd;
        r.rbx = 0x77;
        return uint64_t{0};
    };
    tdx_module_args args{};
    args.rcx = 0x1234; // replaced by the mask
    args.r11 = 30;
    args.r14 = 0x3f8;
    args.rsi = 0x99;
    EXPECT_EQ(tdx_hypercall(&args), 0x5u);

    ASSERT_EQ(tdx_fake().calls.size(), 1u);
    const tdcall_seen &seen = tdx_fake().calls[0];
    EXPECT_EQ(seen.leaf, TDG_VP_VMCALL);
    EXPECT_TRUE(seen.saved_regs);
    EXPECT_EQ(seen.args.rcx, 0xffccu);
    EXPECT_EQ(seen.args.r11, 30u);
    EXPECT_EQ(seen.args.r14, 0x3f8u);
    EXPECT_EQ(seen.args.rsi, 0x99u);
    // The host's results reach the caller's record.
    EXPECT_EQ(args.r11, 0xabcdu);
    EXPECT_EQ(args.rbx, 0x77u);
    EXPECT_TRUE(console_captured().empty());
}

TEST_F(Tdx, CallRefusedByTheModuleStopsTheBoot) {
    tdx_fake().module = [](uint64_t, tdx_module_args &) { return uint64_t{0x8000000000000000}; };
    tdx_module_args args{};
    EXPECT_THROW(tdx_hypercall(&args), processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("TDVMCALL failed. TDX module bug?"));
    EXPECT_EQ(halt_fake_count(), 1);
}

// With the console's own ports behind the refusing module, printing the stop
// makes more hypercalls: they must not stop (and print) again, and the
// message still reaches the text screen.
TEST_F(Tdx, StopThroughRefusingPortsPrintsOnceOnTheScreen) {
    tdx_fake().module = [](uint64_t, tdx_module_args &) { return uint64_t{1}; };
    port_access_table = {tdx_port_in8, tdx_port_out8, tdx_port_out16};
    uint16_t cells[80 * 25] = {};
    text_video_mem = reinterpret_cast<uint8_t *>(cells);
    screen_cols = 80;
    screen_lines = 25;

    EXPECT_THROW(tdx_port_out8('A', CAPTURE_PORT), processor_halted);
    EXPECT_EQ(halt_fake_count(), 1);
    std::string screen;
    for (uint16_t cell : cells)
        if (cell & 0xff)
            screen += static_cast<char>(cell & 0xff);
    EXPECT_EQ(screen, "TDVMCALL failed. TDX module bug? -- System halted");
    EXPECT_TRUE(port_fake().log.empty()) << "no native port access";
    screen_cols = screen_lines = 0;
}

} // namespace
