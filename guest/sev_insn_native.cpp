// The image's side of the SEV instruction seam: the GHCB MSR, VMGEXIT,
// PVALIDATE, RMPADJUST, the SVSM call, XGETBV and the encryption-bit probe.
#include "guest/sev_insn.h"

namespace {
constexpr uint32_t MSR_GHCB = 0xc0010130;
}

// The SEV instructions are spelled as bytes so that the assembler's
// knowledge of them does not matter: VMGEXIT is f3 0f 01 d9 (REP VMMCALL),
// PVALIDATE f2 0f 01 ff, RMPADJUST f3 0f 01 fe.
#define VMGEXIT_BYTES ".byte 0xf3, 0x0f, 0x01, 0xd9\n\t"

extern "C" {

uint64_t sev_read_ghcb_msr(void) {
    uint32_t lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(MSR_GHCB));
    return (uint64_t)hi << 32 | lo;
}

void sev_write_ghcb_msr(uint64_t value) {
    asm volatile("wrmsr" ::"c"(MSR_GHCB), "a"((uint32_t)value), "d"((uint32_t)(value >> 32))
                 : "memory");
}

void sev_vmgexit(void) {
    // The hypervisor reads and writes the GHCB page behind the compiler's back.
    asm volatile(VMGEXIT_BYTES ::: "memory");
}

uint32_t sev_pvalidate(uint64_t vaddr, bool huge_page, bool validate, bool *unchanged) {
    uint32_t rc;
    bool carry;
    asm volatile(".byte 0xf2, 0x0f, 0x01, 0xff\n\t"
                 "setc %[carry]"
                 : "=a"(rc), [carry] "=qm"(carry)
                 : "a"(vaddr), "c"((uint64_t)huge_page), "d"((uint64_t)validate)
                 : "memory", "cc");
    *unchanged = carry;
    return rc;
}

uint32_t sev_rmpadjust(uint64_t vaddr, bool huge_page, uint64_t attributes) {
    uint32_t rc;
    asm volatile(".byte 0xf3, 0x0f, 0x01, 0xfe"
                 : "=a"(rc)
                 : "a"(vaddr), "c"((uint64_t)huge_page), "d"(attributes)
                 : "memory", "cc");
    return rc;
}

uint64_t sev_svsm_call(volatile uint8_t *call_pending, const svsm_call_regs *regs,
                       uint8_t *pending_after) {
    uint64_t rax = regs->rax, rcx = regs->rcx, rdx = regs->rdx;
    register uint64_t r8 asm("r8") = regs->r8;
    register uint64_t r9 asm("r9") = regs->r9;
    uint8_t old = 0;
    // The SVSM may change RCX, RDX, R8 and R9 as well as RAX.
    asm volatile("movb $1, %[pending]\n\t" VMGEXIT_BYTES "xchgb %[old], %[pending]"
                 : "+a"(rax), "+c"(rcx), "+d"(rdx), "+r"(r8),
                   "+r"(r9), [pending] "+m"(*call_pending), [old] "+q"(old)
                 :
                 : "memory");
    *pending_after = old;
    return rax;
}

uint64_t sev_xgetbv0(void) {
    uint32_t lo, hi;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t)hi << 32 | lo;
}

bool sev_probe_reads_back(uint64_t table, const volatile uint64_t *probe, uint64_t expected) {
    uint64_t saved;
    bool same;
    asm volatile("mov %%cr3, %[saved]\n\t"
                 "mov %[table], %%cr3\n\t"
                 "cmp %[expected], (%[probe])\n\t"
                 "sete %[same]\n\t"
                 "mov %[saved], %%cr3"
                 : [saved] "=&r"(saved), [same] "=&q"(same)
                 : [table] "r"(table), [probe] "r"(probe), [expected] "r"(expected)
                 : "memory", "cc");
    return same;
}

void sev_halt_on_bad_mapping(void) {
    asm volatile("mov $-4096, %%rsp\n\t"
                 "1: hlt\n\t"
                 "jmp 1b" ::
                     : "memory");
    __builtin_unreachable();
}
}
