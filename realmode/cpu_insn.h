// Processor instructions that the setup code needs beyond plain data
// movement. Native: cpu_insn_native.cpp; host tests use a scripted
// processor.
#pragma once

#include "base/cpu_ops.h" // cpuid_regs

#include <stdint.h>

extern "C" {
void rm_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out);
uint64_t rm_read_msr(uint32_t msr);
void rm_write_msr(uint32_t msr, uint64_t value);
uint32_t rm_read_cr0(void);
void rm_write_cr0(uint32_t value);
// FNINIT, then the status and control words as stored by FNSTSW and FNSTCW
// into words preset to 0xffff (without a coprocessor they stay so).
void rm_fpu_init_words(uint16_t *status, uint16_t *control);
// Flips the mask bits of EFLAGS, reads them back and puts EFLAGS back.
bool rm_eflags_bit_changeable(uint32_t mask);
void rm_pause(void);
void rm_cli(void);
uint16_t rm_stack_pointer(void);
void rm_load_idt(uint16_t limit, uint32_t base);
void rm_load_gdt(uint16_t limit, uint32_t base);
[[noreturn]] void rm_halt(void);
}
