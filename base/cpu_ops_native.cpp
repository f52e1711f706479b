// Native side of the processor-instruction seam (base/cpu_ops.h).
#include "base/cpu_ops.h"

extern "C" {

void cpu_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out) {
    asm volatile("cpuid"
                 : "=a"(out->eax), "=b"(out->ebx), "=c"(out->ecx), "=d"(out->edx)
                 : "a"(leaf), "c"(subleaf));
}

uint64_t cpu_read_msr(uint32_t msr) {
    uint32_t lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
    return (uint64_t)hi << 32 | lo;
}

void cpu_write_msr(uint32_t msr, uint64_t value) {
    asm volatile("wrmsr" ::"c"(msr), "a"((uint32_t)value), "d"((uint32_t)(value >> 32)) : "memory");
}

uint64_t cpu_rdtsc(void) {
    uint32_t lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t)hi << 32 | lo;
}

bool cpu_rdrand64(uint64_t *value) {
    bool ok;
    asm volatile("rdrand %0; setc %1" : "=r"(*value), "=qm"(ok));
    return ok;
}

uint64_t cpu_read_cr0(void) {
    uint64_t v;
    asm volatile("mov %%cr0, %0" : "=r"(v));
    return v;
}

uint64_t cpu_read_cr3(void) {
    uint64_t v;
    asm volatile("mov %%cr3, %0" : "=r"(v));
    return v;
}

uint64_t cpu_read_cr4(void) {
    uint64_t v;
    asm volatile("mov %%cr4, %0" : "=r"(v));
    return v;
}

void cpu_write_cr0(uint64_t value) {
    asm volatile("mov %0, %%cr0" ::"r"(value) : "memory");
}
void cpu_write_cr3(uint64_t value) {
    asm volatile("mov %0, %%cr3" ::"r"(value) : "memory");
}
void cpu_write_cr4(uint64_t value) {
    asm volatile("mov %0, %%cr4" ::"r"(value) : "memory");
}

uint64_t cpu_read_flags(void) {
    uint64_t v;
    asm volatile("pushfq; popq %0" : "=r"(v));
    return v;
}

void cpu_write_flags(uint64_t value) {
    asm volatile("pushq %0; popfq" ::"r"(value) : "memory", "cc");
}

void cpu_clflush(const volatile void *p) {
    asm volatile("clflush (%0)" ::"r"(p) : "memory");
}
}
