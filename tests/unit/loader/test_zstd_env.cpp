// The machine state set up around zstd library calls, on the fake processor.
#include "loader/zstd_env.h"

#include "tests/unit/fakes/cpu_ops_fake.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the set-up and undo pairs for zstd calls on the fake processor and reads its registers
// after each step. The enter or enable half hands back the old state, and the leave or restore
// half must be given exactly that.
uint64_t canary() {
    uint64_t v;
    std::memcpy(&v, zstd_canary_block + STACK_CANARY_OFFSET, 8);
    return v;
}

TEST(ZstdEnv, CanaryEnterPointsFsBaseAtTheBlockAndLeaveRestoresIt) {
    cpu_fake_reset();
    cpu_fake().msr[MSR_FS_BASE] = 0x7fff12340000;
    cpu_fake().tsc = 0x123456789;
    uint64_t saved = zstd_canary_enter();
    EXPECT_EQ(saved, 0x7fff12340000u);
    EXPECT_EQ(cpu_fake().msr[MSR_FS_BASE], reinterpret_cast<uint64_t>(zstd_canary_block));
    EXPECT_NE(canary(), 0u);
    // The low byte comes first in memory, so a zero there stops string reads before the rest.
    EXPECT_EQ(canary() & 0xff, 0u);
    zstd_canary_leave(saved);
    EXPECT_EQ(cpu_fake().msr[MSR_FS_BASE], 0x7fff12340000u);
}

TEST(ZstdEnv, CanaryIsNonzeroEvenForAZeroCounter) {
    cpu_fake_reset();
    cpu_fake().tsc = 0;
    zstd_canary_leave(zstd_canary_enter());
    EXPECT_NE(canary(), 0u);
}

TEST(ZstdEnv, SseEnableSetsTheBitsAndRestoreBringsBackTheOldState) {
    struct {
        uint64_t cr0, cr4;
    } cases[] = {
        {0x80050033, 0x20},         // loader road: MP set, EM clear, no OSFXSR
        {0x80000015, 0x1060},       // EM set, MP clear
        {0x80050033, 0x20 | 0x600}, // already enabled
    };
    // The second case goes from CR0 0x80000015 to 0x80000013. The third starts with both CR4 bits
    // set, so a restore that merely cleared them would fail.
    for (auto c : cases) {
        cpu_fake_reset();
        cpu_fake().cr0 = c.cr0;
        cpu_fake().cr4 = c.cr4;
        zstd_sse_state saved;
        zstd_sse_enable(&saved);
        EXPECT_EQ(cpu_fake().cr0, (c.cr0 & ~CR0_EM) | CR0_MP);
        EXPECT_EQ(cpu_fake().cr4, c.cr4 | CR4_OSFXSR | CR4_OSXMMEXCPT);
        zstd_sse_restore(&saved);
        EXPECT_EQ(cpu_fake().cr0, c.cr0);
        EXPECT_EQ(cpu_fake().cr4, c.cr4);
    }
}

} // namespace
