// Processor instructions of the setup code.
#include "realmode/cpu_insn.h"

void rm_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out) {
    // ECX is loaded on every call, so no leaf sees a stale subleaf.
    asm volatile("cpuid"
                 : "=a"(out->eax), "=b"(out->ebx), "=c"(out->ecx), "=d"(out->edx)
                 : "a"(leaf), "c"(subleaf));
}

uint64_t rm_read_msr(uint32_t msr) {
    uint32_t lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
    return (uint64_t(hi) << 32) | lo;
}

void rm_write_msr(uint32_t msr, uint64_t value) {
    asm volatile("wrmsr" : : "c"(msr), "a"(uint32_t(value)), "d"(uint32_t(value >> 32)));
}

uint32_t rm_read_cr0(void) {
    uint32_t v;
    asm volatile("movl %%cr0, %0" : "=r"(v));
    return v;
}

void rm_write_cr0(uint32_t value) {
    asm volatile("movl %0, %%cr0" : : "r"(value));
}

void rm_fpu_init_words(uint16_t *status, uint16_t *control) {
    uint16_t sw = 0xffff, cw = 0xffff;
    // The "+m" operands make the compiler store the 0xffff presets first; without a coprocessor
    // nothing overwrites them.
    asm volatile("fninit ; fnstsw %0 ; fnstcw %1" : "+m"(sw), "+m"(cw));
    *status = sw;
    *control = cw;
}

bool rm_eflags_bit_changeable(uint32_t mask) {
    uint32_t f0, f1;
    // The first push is the copy the last popfl restores; the second yields f0. Early-clobber
    // outputs keep mask out of f0 and f1, which are written before it is read.
    asm volatile("pushfl ; pushfl ; popl %0 ; movl %0, %1 ; xorl %2, %1 ; pushl %1 ; popfl ; "
                 "pushfl ; popl %1 ; popfl"
                 : "=&r"(f0), "=&r"(f1)
                 : "ri"(mask));
    return ((f0 ^ f1) & mask) != 0;
}

void rm_pause(void) {
    asm volatile("rep; nop");
}

void rm_cli(void) {
    asm volatile("cli");
}

uint16_t rm_stack_pointer(void) {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=rm"(sp));
    return sp;
}

// Packing puts base at offset 2, where LIDT and LGDT read it; natural alignment would move it to
// 4.
struct __attribute__((packed)) desc_ptr_32 {
    uint16_t limit;
    uint32_t base;
};

void rm_load_idt(uint16_t limit, uint32_t base) {
    desc_ptr_32 d = {limit, base};
    // The l suffix loads all 32 base bits; the 16-bit form takes just 24.
    asm volatile("lidtl %0" : : "m"(d));
}

void rm_load_gdt(uint16_t limit, uint32_t base) {
    desc_ptr_32 d = {limit, base};
    asm volatile("lgdtl %0" : : "m"(d));
}

void rm_halt(void) {
    // An interrupt can end HLT, so the loop halts again.
    for (;;)
        asm volatile("hlt");
}
