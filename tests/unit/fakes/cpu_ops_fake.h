// Scripted processor for host tests: each test sets the answers it needs.
#pragma once

#include "base/cpu_ops.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

struct cpu_fake_state {
    // cpuid answers by (leaf, subleaf); a leaf not listed answers all zeros.
    // An entry with subleaf 0xffffffff answers every subleaf of its leaf.
    std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> cpuid;
    std::map<uint32_t, uint64_t> msr;
    uint64_t tsc = 0;
    uint64_t tsc_step = 0;
    bool rdrand_ok = true;
    uint64_t rdrand_value = 0;
    int rdrand_failures = 0; // the first this many RDRANDs fail even when ok
    int rdrand_calls = 0;
    std::vector<uintptr_t> clflushed; // every CLFLUSH address, in order
    uint64_t cr0 = 0, cr3 = 0, cr4 = 0;
    uint64_t flags = 0x2;
    std::function<void(uint32_t, uint64_t)> on_write_msr;
    std::function<void(uint64_t)> on_write_cr3;
};

// The one fake processor; reset it at the start of each test.
cpu_fake_state &cpu_fake();
void cpu_fake_reset();
