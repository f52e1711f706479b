// TDX port I/O: each operation one Instruction.IO hypercall, refusals read
// as an absent device, and the hook that routes the console through them.
#include "guest/tdx.h"

#include "boot/boot_params.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/guest/fakes/tdx_insn_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs the TDX port accessors and the detection hook against a fake TDX module that records each
// call's registers and, where a test installs a handler, also plays the host. An accessor
// describes its access in a register record and makes one hypercall; the host's status comes back
// in r10 and a read's value in r11. Detection looks for the signature in CPUID leaf 0x21 and, on a
// match, swaps the slots of the global port_access_table, so console output then takes the same
// path.
constexpr cpuid_regs TDX_LEAF = {0, 0x65746e49, 0x20202020, 0x5844546c}; // "IntelTDX    "

struct TdxPortIo : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        tdx_fake_reset();
        cpu_fake_reset();
        console_capture_start();
        tdvmcall_stopping = false;
        active_boot_params = &bp;
    }
    // bp belongs to the fixture object, so the global pointer must not outlive the test.
    void TearDown() override { active_boot_params = nullptr; }
};

TEST_F(TdxPortIo, EachOperationIsOneInstructionIoHypercall) {
    struct {
        const char *what;
        std::function<void()> op;
        uint64_t size, direction, port, value;
    } cases[] = {
        {"out8", [] { tdx_port_out8(0x41, 0x3f8); }, 1, 1, 0x3f8, 0x41},
        {"out8 high bit", [] { tdx_port_out8(0xff, 0x80); }, 1, 1, 0x80, 0xff},
        {"out16", [] { tdx_port_out16(0xbeef, 0xffff); }, 2, 1, 0xffff, 0xbeef},
        {"in8", [] { tdx_port_in8(0x3fd); }, 1, 0, 0x3fd, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's call, so the count of one below holds for each case by itself.
        tdx_fake_reset();
        c.op();
        ASSERT_EQ(tdx_fake().calls.size(), 1u);
        const tdcall_seen &s = tdx_fake().calls[0];
        // Starts from zero, so the whole-record compare also fails if an accessor leaves a stray
        // value in a register it does not use, such as r15 on a read.
        tdx_module_args want{};
        want.rcx = 0xffcc;
        want.r11 = 30;
        want.r12 = c.size;
        want.r13 = c.direction;
        want.r14 = c.port;
        want.r15 = c.value;
        EXPECT_EQ(s.leaf, 0u);
        EXPECT_EQ(0, std::memcmp(&s.args, &want, sizeof want))
            << std::hex << "rcx " << s.args.rcx << " r10 " << s.args.r10 << " r11 " << s.args.r11
            << " r12 " << s.args.r12 << " r13 " << s.args.r13 << " r14 " << s.args.r14 << " r15 "
            << s.args.r15 << " rbx " << s.args.rbx << " rdx " << s.args.rdx;
    }
}

TEST_F(TdxPortIo, ReadYieldsLowByteOrAbsentDevice) {
    struct {
        uint64_t host_status, r11;
        uint8_t result;
    } cases[] = {
        {0, 0x1234, 0x34},
        {0, 0x00, 0x00},
        {1, 0x12, 0xff},
        {~uint64_t{0}, 0x00, 0xff},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host_status);
        tdx_fake().module = [&](uint64_t, tdx_module_args &r) {
            // Two statuses are in play: r10 is the host's answer, while the returned 0 says the
            // module carried out the call. Only the host refuses here, so the read gives 0xff even
            // when r11 holds 0x12.
            r.r10 = c.host_status;
            r.r11 = c.r11;
            return uint64_t{0};
        };
        EXPECT_EQ(tdx_port_in8(0x3fd), c.result);
    }
}

TEST_F(TdxPortIo, WriteRefusedByTheHostIsDropped) {
    tdx_fake().module = [](uint64_t, tdx_module_args &r) {
        r.r10 = 1;
        return uint64_t{0};
    };
    tdx_port_out8(0x41, 0x3f8);
    tdx_port_out16(0x1, 0x3d4);
    EXPECT_EQ(tdx_fake().calls.size(), 2u);
    // A refusal by the host, unlike one by the module, must not halt the boot.
    EXPECT_EQ(halt_fake_count(), 0);
}

TEST_F(TdxPortIo, DetectionReplacesTheSlotsOnlyForTheTdxSignature) {
    const port_access_ops native = port_access_table;
    struct {
        const char *what;
        uint32_t subleaf;
        cpuid_regs answer;
        bool hooked;
    } cases[] = {
        {"IntelTDX and four spaces", 0, TDX_LEAF, true},
        {"IntelTDX and NULs", 0, {0, 0x65746e49, 0, 0x5844546c}, false},
        {"the signature only under subleaf 1", 1, TDX_LEAF, false},
        {"no leaf 0x21", 0, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cpu_fake_reset();
        cpu_fake().cpuid[{0x21, c.subleaf}] = c.answer;
        // The first case leaves the TDX functions in the global table; without this restore the
        // later cases would not find the native ones.
        port_access_table = native;
        tdx_detect_hook_port_io();
        if (c.hooked) {
            EXPECT_EQ(port_access_table.read_byte, &tdx_port_in8);
            EXPECT_EQ(port_access_table.write_byte, &tdx_port_out8);
            EXPECT_EQ(port_access_table.write_word, &tdx_port_out16);
        } else {
            EXPECT_EQ(port_access_table.read_byte, native.read_byte);
            EXPECT_EQ(port_access_table.write_byte, native.write_byte);
            EXPECT_EQ(port_access_table.write_word, native.write_word);
        }
    }
}

// After the hook, the console's serial output reaches the host as
// hypercalls and no port instruction runs.
TEST_F(TdxPortIo, ConsoleWritesGoThroughTheHost) {
    cpu_fake().cpuid[{0x21, 0}] = TDX_LEAF;
    std::string sent;
    // r10 arrives as 0 and is left alone, so each access counts as granted by the host.
    tdx_fake().module = [&](uint64_t, tdx_module_args &r) {
        if (r.r13 == 0)
            r.r11 = 0x20; // line status: transmitter empty
        else if (r.r14 == CAPTURE_PORT)
            sent += static_cast<char>(r.r15);
        return uint64_t{0};
    };
    tdx_detect_hook_port_io();
    early_console_write("ok");
    EXPECT_EQ(sent, "ok");
    EXPECT_TRUE(port_fake().log.empty());
}

} // namespace
