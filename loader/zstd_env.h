// Machine state that Debian's zstd library needs while it runs. It was
// built for ordinary programs: it reads its stack canary at %fs:0x28 and
// uses SSE registers. Callers bracket each library call:
//
//   uint64_t fs = zstd_canary_enter();     // both roads
//   zstd_sse_state sse; zstd_sse_enable(&sse);   // loader road only
//   ... ZSTD_* calls ...
//   zstd_sse_restore(&sse);
//   zstd_canary_leave(fs);
//
// Under UEFI the firmware already runs with SSE on. Nothing inside a library
// call may change FS base, or the canary check at a function's exit fails.
#pragma once

#include <stdint.h>

struct zstd_sse_state {
    uint64_t cr0;
    uint64_t cr4;
};

constexpr uint32_t MSR_FS_BASE = 0xc0000100;
constexpr uint64_t CR0_MP = 1u << 1;
constexpr uint64_t CR0_EM = 1u << 2;
constexpr uint64_t CR4_OSFXSR = 1u << 9;
constexpr uint64_t CR4_OSXMMEXCPT = 1u << 10;
// Offset of the stack canary from FS base, fixed by the library's build.
constexpr uint64_t STACK_CANARY_OFFSET = 0x28;

extern "C" {
// Points FS base at the canary block (with a fresh canary) and returns the
// previous FS base for zstd_canary_leave.
uint64_t zstd_canary_enter(void);
void zstd_canary_leave(uint64_t saved_fs_base);

// Clears CR0.EM, sets CR0.MP, CR4.OSFXSR and CR4.OSXMMEXCPT; `saved` receives
// the earlier CR0 and CR4, which zstd_sse_restore writes back.
void zstd_sse_enable(zstd_sse_state *saved);
void zstd_sse_restore(const zstd_sse_state *saved);

// The block FS base points at while the library runs.
extern uint8_t zstd_canary_block[64];
}
