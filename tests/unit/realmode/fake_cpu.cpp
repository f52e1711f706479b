// Scripted processor behind the setup code's instruction seam.
#include "tests/unit/realmode/fake_cpu.h"

#include "realmode/pmode_jump.h"
#include "tests/unit/realmode/fake_memory.h"

#include <cstring>

// Plays the processor from one file-wide state: tests fill it through fake_cpu(), and the rm_
// functions answer from it and log what the setup code does. CPUID and MSR answers come from maps,
// and a hook run on MSR writes can change later CPUID answers. The halt and the protected-mode
// jump leave by exception, so a test has to catch them.
static fake_cpu_state state;

fake_cpu_state &fake_cpu() {
    return state;
}
void fake_cpu_reset() {
    state = fake_cpu_state{};
}

void fake_cpu_64bit(const char *vendor, uint32_t family) {
    cpuid_regs v{};
    v.eax = 0xd;
    // Leaf 0 gives the vendor in the order EBX, EDX, ECX: GenuineIntel splits into Genu, ineI and
    // ntel. The string needs at least 12 characters.
    std::memcpy(&v.ebx, vendor, 4);
    std::memcpy(&v.edx, vendor + 4, 4);
    std::memcpy(&v.ecx, vendor + 8, 4);
    state.cpuid[0] = v;
    // Family sits in bits 8 to 11, model 15 in bits 4 to 7 and stepping 1 below: family 6 gives
    // 0x6f1.
    state.cpuid[1] = {family << 8 | 0x0f << 4 | 0x1, 0, 0x80202001, 0x078bfbff};
    state.cpuid[0x80000000] = {0x8000000a, 0, 0, 0};
    state.cpuid[0x80000001] = {0, 0, 0x00000001, 0x20100800};
}

void rm_cpuid(uint32_t leaf, uint32_t, cpuid_regs *out) {
    state.cpuid_calls.push_back(leaf);
    auto it = state.cpuid.find(leaf);
    *out = it != state.cpuid.end() ? it->second : cpuid_regs{};
}

uint64_t rm_read_msr(uint32_t msr) {
    // An MSR no test has set reads as 0, because operator[] creates the entry.
    return state.msr[msr];
}

void rm_write_msr(uint32_t msr, uint64_t value) {
    state.msr[msr] = value;
    state.msr_writes.push_back({msr, value});
    // The new value is already stored when the hook runs, so the hook can read it back or
    // overwrite it.
    if (state.on_msr_write)
        state.on_msr_write(msr, value);
}

uint32_t rm_read_cr0(void) {
    return state.cr0;
}
void rm_write_cr0(uint32_t value) {
    state.cr0 = value;
}

void rm_fpu_init_words(uint16_t *status, uint16_t *control) {
    // FNINIT of a coprocessor that is there and usable clears the status
    // word and sets the default control word.
    bool usable = state.fpu && !(state.cr0 & ((1u << 2) | (1u << 3)));
    *status = usable ? 0x0000 : 0xffff;
    *control = usable ? 0x037f : 0xffff;
}

bool rm_eflags_bit_changeable(uint32_t mask) {
    return (state.changeable_eflags & mask) != 0;
}
void rm_pause(void) {}
void rm_cli(void) {
    state.interrupts = false;
}

uint16_t rm_stack_pointer(void) {
    return fake_memory().sp;
}

void rm_load_idt(uint16_t limit, uint32_t base) {
    state.idt_limit = limit;
    state.idt_base = base;
}

void rm_load_gdt(uint16_t limit, uint32_t base) {
    state.gdt_limit = limit;
    state.gdt_base = base;
}

void rm_halt(void) {
    throw cpu_halted{};
}

void rm_call_realmode_hook(uint32_t far_ptr) {
    state.hook_calls.push_back(far_ptr);
}

void rm_pmode_jump(uint32_t entry, uint32_t record) {
    throw cpu_pmode_jump{entry, record};
}
