// Seam for the hypervisor and processor instructions of an SEV guest: the
// GHCB MSR, VMGEXIT, PVALIDATE, RMPADJUST, the SVSM call, XGETBV and the
// encryption-bit probe. The image links sev_insn_native.cpp; host tests link
// a scripted hypervisor (tests/unit/guest/sev_insn_fake.cpp).
#pragma once

#include <stdint.h>

// Registers handed to the SVSM; rax comes back as its result.
struct svsm_call_regs {
    uint64_t rax, rcx, rdx, r8, r9;
};

extern "C" {
uint64_t sev_read_ghcb_msr(void);
void sev_write_ghcb_msr(uint64_t value);
// Hands the request in the GHCB MSR (or the GHCB it names) to the hypervisor.
void sev_vmgexit(void);

// PVALIDATE of the page at vaddr; returns EAX and sets *unchanged from the
// carry flag (the page's validation state already was the one asked for).
uint32_t sev_pvalidate(uint64_t vaddr, bool huge_page, bool validate, bool *unchanged);
// RMPADJUST of the page at vaddr with the attributes in RDX; returns EAX.
uint32_t sev_rmpadjust(uint64_t vaddr, bool huge_page, uint64_t attributes);

// Sets *call_pending to 1, executes VMGEXIT with the SVSM registers, then
// exchanges *call_pending with 0 in one atomic step and stores its old value
// in *pending_after. Returns the SVSM's RAX.
uint64_t sev_svsm_call(volatile uint8_t *call_pending, const svsm_call_regs *regs,
                       uint8_t *pending_after);

// XGETBV with ECX 0; only valid when CR4.OSXSAVE is set.
uint64_t sev_xgetbv0(void);

// With `table` in CR3 for the moment of one read, whether *probe holds
// `expected`; CR3 is restored before returning. Nothing else touches memory
// meanwhile, so a table that maps the image wrongly cannot hurt the stack.
bool sev_probe_reads_back(uint64_t table, const volatile uint64_t *probe, uint64_t expected);
// Halts for good on a stack pointer that maps nothing useful.
[[noreturn]] void sev_halt_on_bad_mapping(void);
}
