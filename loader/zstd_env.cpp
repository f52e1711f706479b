// The machine state the zstd library runs in: its stack canary block and SSE.
#include "loader/zstd_env.h"

#include "base/cpu_ops.h"

static_assert(STACK_CANARY_OFFSET + 8 <= sizeof(zstd_canary_block));

extern "C" {

alignas(64) uint8_t zstd_canary_block[64];

uint64_t zstd_canary_enter(void) {
    // A canary whose low byte is 0 also stops overruns by string copies.
    uint64_t canary = (cpu_rdtsc() * 0x9e3779b97f4a7c15ull) & ~0xffull;
    if (canary == 0)
        canary = 0x5a17c0de00ull;
    *reinterpret_cast<volatile uint64_t *>(zstd_canary_block + STACK_CANARY_OFFSET) = canary;
    uint64_t saved = cpu_read_msr(MSR_FS_BASE);
    cpu_write_msr(MSR_FS_BASE, reinterpret_cast<uint64_t>(zstd_canary_block));
    return saved;
}

void zstd_canary_leave(uint64_t saved_fs_base) {
    cpu_write_msr(MSR_FS_BASE, saved_fs_base);
}

void zstd_sse_enable(zstd_sse_state *saved) {
    saved->cr0 = cpu_read_cr0();
    saved->cr4 = cpu_read_cr4();
    cpu_write_cr0((saved->cr0 & ~CR0_EM) | CR0_MP);
    cpu_write_cr4(saved->cr4 | CR4_OSFXSR | CR4_OSXMMEXCPT);
}

void zstd_sse_restore(const zstd_sse_state *saved) {
    cpu_write_cr4(saved->cr4);
    cpu_write_cr0(saved->cr0);
}
}
