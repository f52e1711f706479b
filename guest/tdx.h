// Intel TDX guest calls: the register record that TDCALL takes and returns,
// the hypercall to the host (TDG.VP.VMCALL) and the port operations built on
// it, and the test for a TDX guest.
#pragma once

#include "guest/tdx_args_layout.h"

#include <stddef.h>
#include <stdint.h>

// Images of the registers a TDCALL leaf reads and writes.
struct tdx_module_args {
    uint64_t rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rbx, rdi, rsi;
};
static_assert(offsetof(tdx_module_args, rcx) == TDX_ARGS_RCX);
static_assert(offsetof(tdx_module_args, rdx) == TDX_ARGS_RDX);
static_assert(offsetof(tdx_module_args, r8) == TDX_ARGS_R8);
static_assert(offsetof(tdx_module_args, r9) == TDX_ARGS_R9);
static_assert(offsetof(tdx_module_args, r10) == TDX_ARGS_R10);
static_assert(offsetof(tdx_module_args, r11) == TDX_ARGS_R11);
static_assert(offsetof(tdx_module_args, r12) == TDX_ARGS_R12);
static_assert(offsetof(tdx_module_args, r13) == TDX_ARGS_R13);
static_assert(offsetof(tdx_module_args, r14) == TDX_ARGS_R14);
static_assert(offsetof(tdx_module_args, r15) == TDX_ARGS_R15);
static_assert(offsetof(tdx_module_args, rbx) == TDX_ARGS_RBX);
static_assert(offsetof(tdx_module_args, rdi) == TDX_ARGS_RDI);
static_assert(offsetof(tdx_module_args, rsi) == TDX_ARGS_RSI);
static_assert(sizeof(tdx_module_args) == TDX_ARGS_SIZE);

// TDCALL leaves.
constexpr uint64_t TDG_VP_VMCALL = 0;
constexpr uint64_t TDG_MEM_PAGE_ACCEPT = 6;

// Registers a hypercall shows the host: RDX, RBX, RSI, RDI and R8-R15.
constexpr uint64_t TDVMCALL_EXPOSE_REGS_MASK = 0xffcc;
// R10 of a hypercall: a standard call; the host's status comes back there.
constexpr uint64_t TDVMCALL_STANDARD = 0;
// R11 of a hypercall: the sub-function.
constexpr uint64_t TDVMCALL_INSTRUCTION_IO = 30;
constexpr uint64_t TDVMCALL_PORT_READ = 0;
constexpr uint64_t TDVMCALL_PORT_WRITE = 1;

// CPUID leaf 0x21 of a TDX guest names the TDX module in EBX, EDX, ECX.
constexpr uint32_t TDX_CPUID_LEAF = 0x21;

extern "C" {
// True when the CPUID answer (EBX, EDX, ECX of leaf 0x21) spells
// "IntelTDX    ".
bool tdx_signature_matches(uint32_t ebx, uint32_t edx, uint32_t ecx);

// A TDG.VP.VMCALL with the record's operands; returns the host's status
// (R10). A call that the TDX module itself refuses stops the boot.
uint64_t tdx_hypercall(tdx_module_args *args);
// Set once the boot is being stopped for a refused call. The fatal message
// goes out through the port operations, whose own hypercalls then report a
// refusal by the host instead of stopping again.
extern bool tdvmcall_stopping;
[[noreturn]] void tdvmcall_failed_stop(void);

void tdx_port_out8(uint8_t value, uint16_t port);
void tdx_port_out16(uint16_t value, uint16_t port);
// 0xff, the value of an absent device, when the host refuses the read.
uint8_t tdx_port_in8(uint16_t port);

// On a TDX guest, routes the slots of port_access_table through the host.
void tdx_detect_hook_port_io(void);
}
