// The loader's interrupt descriptor table: page faults extend the identity
// map, NMIs are counted, #VC goes to the confidential-guest support, and a
// general-protection fault (a non-canonical address, say) is reported.
#pragma once

#include "base/cpu_ops.h"
#include "base/pt_regs.h"
#include "base/startup_layout.h"

#include <stddef.h>
#include <stdint.h>

// A 64-bit IDT entry in the processor's format.
struct gate_struct {
    uint16_t offset_low;
    uint16_t segment;
    uint16_t bits; // ist 0-2, zero 3-7, type 8-12, dpl 13-14, p 15
    uint16_t offset_middle;
    uint32_t offset_high;
    uint32_t reserved;
};
static_assert(sizeof(gate_struct) == 16);
static_assert(offsetof(gate_struct, offset_middle) == 6);
static_assert(offsetof(gate_struct, offset_high) == 8);

constexpr uint16_t GATE_TYPE_TRAP = 0xf;
constexpr uint16_t GATE_PRESENT = 1u << 15;
// ist 0, trap gate, dpl 0, present.
constexpr uint16_t LOADER_GATE_BITS = GATE_PRESENT | GATE_TYPE_TRAP << 8;
static_assert(LOADER_GATE_BITS == 0x8f00);
// The image's 64-bit code segment.
constexpr uint16_t LOADER_CODE_SELECTOR = STARTUP_CODE64_SEL;

constexpr unsigned LOADER_IDT_ENTRIES = 32;
constexpr unsigned X86_TRAP_NMI = 2;
constexpr unsigned X86_TRAP_GP = 13;
constexpr unsigned X86_TRAP_PF = 14;
constexpr unsigned X86_TRAP_VC = 29;

// Page-fault error-code bits that on-demand mapping cannot cure.
constexpr uint64_t PF_PROTECTION = 1u << 0;
constexpr uint64_t PF_USER = 1u << 2;
constexpr uint64_t PF_RESERVED_BIT = 1u << 3;

extern "C" {
extern gate_struct loader_idt[LOADER_IDT_ENTRIES];
extern desc_ptr loader_idt_desc;
extern int stray_nmi_count;

// Entry stubs (idt_entry.S), reached only through the table.
void page_fault_entry_stub(void);
void general_protection_entry_stub(void);
void nmi_entry_stub(void);
void early_vc_entry_stub(void);
void full_vc_entry_stub(void);
void early_nmi_entry_stub(void);

void install_early_vc_vector(void);
void install_fault_vectors(void);
void teardown_exception_table(void);

void handle_page_fault(pt_regs *regs, uint64_t error_code);
void handle_general_protection(pt_regs *regs, uint64_t error_code);
void count_spurious_nmi(pt_regs *regs, uint64_t error_code);
[[noreturn]] void report_fault_and_stop(const char *message, uint64_t error_code, uint64_t address,
                                        uint64_t ip);
}

// The gate the loader writes for a handler at `handler`.
gate_struct make_loader_gate(uint64_t handler);
