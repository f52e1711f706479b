// Scripted processor behind cpu_insn.h and pmode_jump.h. rm_halt and
// rm_pmode_jump end the code under test by throwing.
#pragma once

#include "realmode/cpu_insn.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

struct cpu_halted {};
struct cpu_pmode_jump {
    uint32_t entry, record;
};

struct fake_cpu_state {
    // CPUID answers by leaf; a leaf not listed answers zeros.
    std::map<uint32_t, cpuid_regs> cpuid;
    std::vector<uint32_t> cpuid_calls;
    std::map<uint32_t, uint64_t> msr;
    std::vector<std::pair<uint32_t, uint64_t>> msr_writes;
    // Runs after each MSR write, so a test can model what the write unmasks.
    std::function<void(uint32_t, uint64_t)> on_msr_write;
    uint32_t cr0 = 0x00000010;
    uint32_t changeable_eflags = (1u << 18) | (1u << 21); // AC and ID
    bool fpu = true;
    bool interrupts = true;
    uint16_t idt_limit = 0xffff, gdt_limit = 0;
    uint32_t idt_base = 0xffffffff, gdt_base = 0;
    std::vector<uint32_t> hook_calls;
};

fake_cpu_state &fake_cpu();
void fake_cpu_reset();

// CPUID leaves of a 64-bit processor with the given vendor and the feature
// words the setup code requires.
void fake_cpu_64bit(const char *vendor = "GenuineIntel", uint32_t family = 6);
