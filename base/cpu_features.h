// Processor features read once from CPUID into a record in which a feature is
// named by its bit number (word = bit / 32). The reader is shared by the
// 64-bit loader and the 16-bit setup code: each supplies its instructions
// through cpu_probe_ops and keeps its own record.
#pragma once

#include <stdint.h>

#include "base/cpu_ops.h"

constexpr int CPU_FEATURE_WORDS = 22;

struct cpu_feature_record {
    int32_t level;  // the loader's copy: the family, 0 when leaf 1 was not read
    int32_t family; // base family only
    int32_t model;  // with the extended model from family 6 on
    uint32_t flags[CPU_FEATURE_WORDS];
};
static_assert(sizeof(cpu_feature_record) == 100);

// Feature bit numbers that the boot image tests.
enum : uint32_t {
    CPU_FEATURE_FPU = 0 * 32 + 0,
    CPU_FEATURE_TSC = 0 * 32 + 4,
    CPU_FEATURE_LM = 1 * 32 + 29,
    CPU_FEATURE_RDRAND = 4 * 32 + 30,
    // CPUID 0x8000001f EBX bit 31: caches stay coherent across encryption
    // domains, so a page changing domain needs no flush.
    CPU_FEATURE_COHERENT_ENCRYPTION = 8 * 32 + 4,
};

struct cpu_probe_ops {
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, cpuid_regs *out);
    bool (*eflags_bit_changeable)(uint32_t mask);
    uint32_t (*read_cr0)(void);
    void (*write_cr0)(uint32_t value);
    // FNINIT, then FNSTSW and FNSTCW into the two slots.
    void (*fpu_init_and_store)(uint16_t *status, uint16_t *control);
};

// Fills record and vendor (EBX, EDX, ECX of leaf 0) unless *read_once is set;
// sets it.
void read_cpu_features(const cpu_probe_ops &ops, cpu_feature_record *record, uint32_t vendor[3],
                       uint8_t *read_once);

extern "C" {
// The loader's copy.
extern cpu_feature_record loader_cpu_features;
extern uint32_t loader_cpu_vendor[3];
extern uint8_t loader_cpu_features_read;

void detect_cpu_features(void);
bool cpu_feature_present(uint32_t bit);
void cpuid_query(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                 uint32_t *edx);
// Flips the mask bits in EFLAGS, reads them back and restores EFLAGS; true
// when any of them changed.
bool eflags_bit_changeable(uint32_t mask);
}
