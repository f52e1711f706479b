// The setup code's copy of the CPU feature reader: one read of CPUID (and
// the FPU probe) into a record of 22 feature words, a feature being named by
// its bit number (word = bit / 32).
#pragma once

#include <stdint.h>

constexpr unsigned NCAPINTS = 22;

struct cpu_feature_record {
    int32_t level;
    int32_t family;
    int32_t model;
    uint32_t flags[NCAPINTS];
};

// Feature bits named by the setup code.
constexpr unsigned X86_FEATURE_FPU = 0;
constexpr unsigned X86_FEATURE_CX8 = 8;
constexpr unsigned X86_FEATURE_SSE = 25;
constexpr unsigned X86_FEATURE_SSE2 = 26;
constexpr unsigned X86_FEATURE_LM = 32 + 29;
constexpr unsigned X86_FEATURE_SEV_BIT31 = 8 * 32 + 4; // CPUID 0x8000001f EBX bit 31

extern "C" {
extern cpu_feature_record rm_cpu;
// Vendor name as CPUID leaf 0 gives it: EBX, EDX, ECX.
extern uint32_t rm_cpu_vendor[3];
// Set once the reader has run.
extern uint8_t rm_cpu_flags_read;

void rm_read_cpu_flags(void);
}

inline void rm_set_cpu_bit(unsigned bit) { rm_cpu.flags[bit / 32] |= 1u << (bit % 32); }
inline bool rm_cpu_has(unsigned bit) { return (rm_cpu.flags[bit / 32] >> (bit % 32)) & 1; }
