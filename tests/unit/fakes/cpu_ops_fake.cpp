// The scripted processor's answers and its record of what the code under test asked.
#include "tests/unit/fakes/cpu_ops_fake.h"

// Answers the processor primitives from one static state that a test fills in, and records what
// the code under test wrote or flushed. Tests reach the state through cpu_fake; cpu_fake_reset
// puts back the defaults and drops the handlers as well.
static cpu_fake_state state;

cpu_fake_state &cpu_fake() {
    return state;
}
void cpu_fake_reset() {
    state = cpu_fake_state{};
}

extern "C" {

void cpu_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out) {
    auto it = state.cpuid.find({leaf, subleaf});
    if (it == state.cpuid.end())
        it = state.cpuid.find({leaf, 0xffffffffu});
    *out = it == state.cpuid.end() ? cpuid_regs{} : it->second;
}

uint64_t cpu_read_msr(uint32_t msr) {
    auto it = state.msr.find(msr);
    return it == state.msr.end() ? 0 : it->second;
}

void cpu_write_msr(uint32_t msr, uint64_t value) {
    state.msr[msr] = value;
    // Runs after the value is stored, so the handler may replace it.
    if (state.on_write_msr)
        state.on_write_msr(msr, value);
}

uint64_t cpu_rdtsc(void) {
    // Returns the count before stepping: tsc 100 with step 10 reads 100, then 110.
    uint64_t v = state.tsc;
    state.tsc += state.tsc_step;
    return v;
}

bool cpu_rdrand64(uint64_t *value) {
    // With rdrand_failures at 2, the third call is the first to succeed. When rdrand_ok is false
    // the increment here is skipped, hence the separate one below.
    bool ok = state.rdrand_ok && ++state.rdrand_calls > state.rdrand_failures;
    if (!state.rdrand_ok)
        ++state.rdrand_calls;
    *value = ok ? state.rdrand_value : 0;
    return ok;
}

uint64_t cpu_read_cr0(void) {
    return state.cr0;
}
uint64_t cpu_read_cr3(void) {
    return state.cr3;
}
uint64_t cpu_read_cr4(void) {
    return state.cr4;
}
void cpu_write_cr0(uint64_t v) {
    state.cr0 = v;
}
void cpu_write_cr3(uint64_t v) {
    state.cr3 = v;
    if (state.on_write_cr3)
        state.on_write_cr3(v);
}
void cpu_write_cr4(uint64_t v) {
    state.cr4 = v;
}
uint64_t cpu_read_flags(void) {
    return state.flags;
}
void cpu_write_flags(uint64_t v) {
    state.flags = v;
}
void cpu_clflush(const volatile void *p) {
    state.clflushed.push_back(reinterpret_cast<uintptr_t>(p));
}
}
