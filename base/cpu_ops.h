// Seam for processor instructions used by the loader, the stub and the guest
// support. The image links cpu_ops_native.cpp; host tests link a scripted
// fake (tests/unit/fakes/cpu_ops_fake.cpp) so the logic above runs unchanged.
#pragma once

#include <stdint.h>

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

// Operand of LGDT and LIDT: the table's limit and linear address.
struct desc_ptr {
    uint16_t size;
    uint64_t address;
} __attribute__((packed));
static_assert(sizeof(desc_ptr) == 10);

// RFLAGS bit 9: maskable interrupts enabled.
constexpr uint64_t RFLAGS_IF = 1ull << 9;
// CR4 bit 12: five-level paging.
constexpr uint64_t CR4_LA57 = 1ull << 12;

extern "C" {
void cpu_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out);
uint64_t cpu_read_msr(uint32_t msr);
void cpu_write_msr(uint32_t msr, uint64_t value);
uint64_t cpu_rdtsc(void);
// One RDRAND attempt; false when the processor reports no random value.
bool cpu_rdrand64(uint64_t *value);
uint64_t cpu_read_cr0(void);
uint64_t cpu_read_cr3(void);
uint64_t cpu_read_cr4(void);
void cpu_write_cr0(uint64_t value);
void cpu_write_cr3(uint64_t value);
void cpu_write_cr4(uint64_t value);
uint64_t cpu_read_flags(void);
void cpu_write_flags(uint64_t value);
void cpu_clflush(const volatile void *p);
}
