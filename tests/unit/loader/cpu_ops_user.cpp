// The processor seam for the freestanding self-test, which runs as an
// ordinary process: FS base through arch_prctl, the time-stamp counter
// directly. Nothing else of the seam may be used there.
#include "base/cpu_ops.h"
#include "loader/zstd_env.h"
#include "tests/unit/loader/host_syscalls.h"

extern "C" {

uint64_t cpu_read_msr(uint32_t msr) {
    uint64_t v = 0;
    if (msr != MSR_FS_BASE)
        __builtin_trap();
    sys::call(sys::ARCH_PRCTL, sys::ARCH_GET_FS, reinterpret_cast<long>(&v));
    return v;
}

void cpu_write_msr(uint32_t msr, uint64_t value) {
    if (msr != MSR_FS_BASE)
        __builtin_trap();
    sys::call(sys::ARCH_PRCTL, sys::ARCH_SET_FS, static_cast<long>(value));
}

uint64_t cpu_rdtsc(void) {
    uint32_t lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t)hi << 32 | lo;
}

uint64_t cpu_read_cr0(void) {
    __builtin_trap();
}
uint64_t cpu_read_cr4(void) {
    __builtin_trap();
}
void cpu_write_cr0(uint64_t) {
    __builtin_trap();
}
void cpu_write_cr4(uint64_t) {
    __builtin_trap();
}
}
