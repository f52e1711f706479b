// Common set-up for the SEV tests: fresh fakes and guest state, a processor
// that reports SEV, and the check for a termination request (the other way a
// boot stops, a fatal error, is checked by the stand-ins' EXPECT_FATAL).
#pragma once

#include "base/cpu_features.h"
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/guest/sev_insn_fake.h"
#include "tests/unit/guest/sev_state_reset.h"
#include "tests/unit/loader/standins/standins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// CPUID as an SEV-capable processor answers it, encryption bit `cbit`.
inline void cpu_reports_sev(uint32_t cbit = 51, uint32_t max_ext = 0x8000001f,
                            uint32_t sev_eax = 0x2) {
    cpu_fake().cpuid[{0x80000000, 0}] = {max_ext, 0, 0, 0};
    cpu_fake().cpuid[{0x8000001f, 0}] = {sev_eax, 0x100 | cbit, 0, 0};
}

inline void cpu_has_rdrand() {
    cpu_fake().cpuid[{0, 0}].eax = 1;
    cpu_fake().cpuid[{1, 0}].ecx |= 1u << 30;
    loader_cpu_features_read = 0;
}

// Caches stay coherent across encryption domains (CPUID 0x8000001f EBX 31).
inline void cpu_has_coherent_encryption() {
    if (cpu_fake().cpuid[{0x80000000, 0}].eax < 0x8000001f)
        cpu_fake().cpuid[{0x80000000, 0}].eax = 0x8000001f;
    cpu_fake().cpuid[{0x8000001f, 0}].ebx |= 1u << 31;
    loader_cpu_features_read = 0;
}

// Four CPUID result registers, as a test writes and compares them.
struct regs4 {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool operator==(const regs4 &) const = default;
};

// Appends an entry for (leaf, sub) to the copied CPUID table.
inline snp_cpuid_fn &add_cpuid_entry(uint32_t leaf, uint32_t sub, regs4 r, uint64_t xcr0_in = 0) {
    snp_cpuid_fn &e = snp_cpuid_copy.fn[snp_cpuid_copy.count++];
    e = {};
    e.eax_in = leaf;
    e.ecx_in = sub;
    e.xcr0_in = xcr0_in;
    e.eax = r.eax;
    e.ebx = r.ebx;
    e.ecx = r.ecx;
    e.edx = r.edx;
    return e;
}

// The termination request (set, code) was the last exit and the processor
// halted after it.
#define EXPECT_TERMINATED(stmt, set, code)                                                         \
    do {                                                                                           \
        bool halted_ = false;                                                                      \
        try {                                                                                      \
            stmt;                                                                                  \
        } catch (const processor_halted &) {                                                       \
            halted_ = true;                                                                        \
        }                                                                                          \
        ASSERT_TRUE(halted_) << "no termination";                                                  \
        ASSERT_FALSE(sev_fake().exits.empty());                                                    \
        EXPECT_EQ(sev_fake().exits.back(), termination_request(set, code));                        \
    } while (0)
