// The setup code's copy of the CPU feature record, filled once by the
// reader it shares with the loader (base/cpu_feature_reader.cpp) through
// the setup code's own instructions.
#pragma once

#include "base/cpu_features.h"

#include <stdint.h>

// Feature bits the processor check names.
constexpr unsigned X86_FEATURE_CX8 = 0 * 32 + 8;
constexpr unsigned X86_FEATURE_SSE = 0 * 32 + 25;
constexpr unsigned X86_FEATURE_SSE2 = 0 * 32 + 26;

extern "C" {
extern cpu_feature_record rm_cpu;
// Vendor name as CPUID leaf 0 gives it: EBX, EDX, ECX.
extern uint32_t rm_cpu_vendor[3];
// Set once the reader has run.
extern uint8_t rm_cpu_flags_read;

void rm_read_cpu_flags(void);
}

inline void rm_set_cpu_bit(unsigned bit) {
    rm_cpu.flags[bit / 32] |= 1u << (bit % 32);
}
inline bool rm_cpu_has(unsigned bit) {
    return (rm_cpu.flags[bit / 32] >> (bit % 32)) & 1;
}
