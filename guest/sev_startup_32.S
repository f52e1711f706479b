/*
 * SEV support for the 32-bit start-up entry, which builds the first page
 * tables before any 64-bit code runs: the encryption-bit position, a #VC
 * handler that answers CPUID through the GHCB MSR protocol (an SEV-ES guest
 * raises #VC on every CPUID), the 32-bit IDT that holds it, and the check
 * that the new tables map memory encrypted.
 *
 * All of it is 32-bit code that runs where the image was loaded, before it
 * knows much more than its own address: data is reached relative to a
 * "call 1f; 1: pop" anchor, never through an absolute address.
 *
 * Called from _head (flat 32-bit protected mode, paging off, a usable
 * stack); each routine preserves EBX, ESI, EDI and EBP:
 *   load_idt_32       installs vc_handler_32 as vector 29, a gate that
 *                     returns at once as vector 2 (NMI), and loads the IDT
 *   cbit_position_32  EAX = the encryption-bit position, 0 without SEV
 *   check_cbit_32     returns only when the check passed or was not needed;
 *                     called with the new tables in CR3, PAE and long mode
 *                     enabled, paging off
 */
#include "base/startup_layout.h"

#define X86_TRAP_NMI 2
#define X86_TRAP_VC 29
#define IDT_32_ENTRIES 32
/* Present, privilege 0, 32-bit interrupt gate. */
#define GATE_32_INTERRUPT 0x8e00

#define MSR_GHCB 0xc0010130
#define MSR_SEV_STATUS 0xc0010131
#define SEV_STATUS_ENABLED_BIT 0
#define SEV_STATUS_ES_BIT 1

#define CPUID_MAX_EXTENDED_LEAF 0x80000000
#define CPUID_SEV_LEAF 0x8000001f
#define CPUID_SEV_SUPPORTED_BIT 1
#define CPUID_CBIT_MASK 0x3f
/* Positions a processor reports: in a page-table entry's high half, where
   the start-up tables put the bit, and below bit 52. */
#define CBIT_POSITION_MIN 32
#define CBIT_POSITION_MAX 51
#define CPUID_FEATURES_LEAF 1
#define CPUID_ECX_RDRAND_BIT 30
/* RDRAND tries before the instruction counts as broken. */
#define RDRAND_TRIES 10

/* GHCB MSR protocol: the CPUID request carries the register in bits 30-31
   and the leaf in the high half; a good response has code 0x005, bits
   12-29 clear and the same register in bits 30-31. */
#define GHCB_MSR_CPUID_REQ 0x004
#define GHCB_MSR_CPUID_RESP 0x005
#define GHCB_MSR_CPUID_REG_SHIFT 30
/* Termination requests: reason set 0, code 0 (general); reason set 1,
   code 10 (the encryption-bit check cannot be made). */
#define GHCB_MSR_TERM_GENERAL 0x100
#define GHCB_MSR_TERM_ENCRYPTION_CHECK (0x100 | 1 << 12 | 10 << 16)

#define SVM_EXIT_CPUID 0x72
#define CPUID_INSN_LENGTH 2
/* Paging and protection, nothing else. */
#define CR0_PG_PE 0x80000001

/* VMGEXIT (REP VMMCALL), spelled as bytes. */
.macro VMGEXIT
    .byte 0xf3, 0x0f, 0x01, 0xd9
.endm

    .text
    .code32

    .globl load_idt_32
    .type load_idt_32, @function
load_idt_32:
    pushl %ebx
    call 1f
1:  popl %ebx
    leal (vc_handler_32 - 1b)(%ebx), %eax
    leal (idt_32 - 1b)(%ebx), %edx
    movl $X86_TRAP_VC, %ecx
    call idt_gate_32
    /* An NMI finds a gate until the 64-bit vectors exist: without one it
       ends in a triple fault, and the halt of a processor that cannot run
       the image becomes a reset. */
    leal (nmi_return_32 - 1b)(%ebx), %eax
    leal (idt_32 - 1b)(%ebx), %edx
    movl $X86_TRAP_NMI, %ecx
    call idt_gate_32
    leal (idt_32 - 1b)(%ebx), %eax
    movl %eax, (idt_32_descriptor + 2 - 1b)(%ebx)
    lidt (idt_32_descriptor - 1b)(%ebx)
    popl %ebx
    ret
    .size load_idt_32, . - load_idt_32

    .type nmi_return_32, @function
nmi_return_32:
    iret
    .size nmi_return_32, . - nmi_return_32

/*
 * idt_gate_32: writes one interrupt gate.
 *   in:  EAX = handler address, ECX = vector, EDX = table address
 *   out: EAX, EDX clobbered; every other register preserved.
 */
    .type idt_gate_32, @function
idt_gate_32:
    pushl %ebx
    leal (%edx, %ecx, 8), %edx
    movl %eax, %ebx
    andl $0x0000ffff, %ebx
    orl $(STARTUP_CODE32_SEL << 16), %ebx
    movl %ebx, 0(%edx)
    andl $0xffff0000, %eax
    orl $GATE_32_INTERRUPT, %eax
    movl %eax, 4(%edx)
    popl %ebx
    ret
    .size idt_gate_32, . - idt_gate_32

    .globl cbit_position_32
    .type cbit_position_32, @function
cbit_position_32:
    pushl %ebx
    movl $CPUID_MAX_EXTENDED_LEAF, %eax
    cpuid
    cmpl $CPUID_SEV_LEAF, %eax
    jb .Lno_sev
    movl $CPUID_SEV_LEAF, %eax
    cpuid
    btl $CPUID_SEV_SUPPORTED_BIT, %eax
    jnc .Lno_sev
    /* Only read where CPUID says the MSR exists. RDMSR keeps EBX. */
    movl $MSR_SEV_STATUS, %ecx
    rdmsr
    btl $SEV_STATUS_ENABLED_BIT, %eax
    jnc .Lno_sev
    movl %ebx, %eax
    andl $CPUID_CBIT_MASK, %eax
    /* A position below 32 breaks the high-half mask of the start-up tables,
       and 0 would read as no SEV: neither is one a processor reports. */
    cmpl $CBIT_POSITION_MIN, %eax
    jb cbit_check_failed_32
    cmpl $CBIT_POSITION_MAX, %eax
    ja cbit_check_failed_32
    popl %ebx
    ret
.Lno_sev:
    xorl %eax, %eax
    popl %ebx
    ret
    .size cbit_position_32, . - cbit_position_32

/*
 * msr_cpuid_32: one register of a CPUID leaf from the hypervisor.
 *   in:  EAX = register (0 EAX, 1 EBX, 2 ECX, 3 EDX), EDX = leaf
 *   out: EAX = 0 and EDX = the register's value, or EAX = -1 when the
 *        response is not the answer for that register; ECX clobbered.
 *        The GHCB MSR is left holding the response.
 */
    .type msr_cpuid_32, @function
msr_cpuid_32:
    shll $GHCB_MSR_CPUID_REG_SHIFT, %eax
    /* The register field, which the response must repeat. */
    pushl %eax
    orl $GHCB_MSR_CPUID_REQ, %eax
    movl $MSR_GHCB, %ecx
    wrmsr
    VMGEXIT
    rdmsr
    popl %ecx
    orl $GHCB_MSR_CPUID_RESP, %ecx
    cmpl %ecx, %eax
    jne 1f
    xorl %eax, %eax
    ret
1:  movl $-1, %eax
    ret
    .size msr_cpuid_32, . - msr_cpuid_32

/*
 * vc_handler_32: vector 29 in 32-bit protected mode, no privilege change.
 *   in:  the error code (the exit code) on top, then EIP, CS, EFLAGS.
 *   out: for CPUID, the interrupted code resumes after the instruction with
 *        EAX-EDX holding the hypervisor's answer; anything else, or a
 *        refused or implausible answer, ends in a termination request.
 * The subleaf (ECX) is not passed: the MSR protocol has no room for it.
 */
    .type vc_handler_32, @function
vc_handler_32:
    pushl %eax
    pushl %ebx
    pushl %ecx
    pushl %edx
    /* 0 EDX, 4 ECX, 8 EBX, 12 EAX, 16 error code, 20 EIP */
    cmpl $SVM_EXIT_CPUID, 16(%esp)
    jne .Lvc_terminate
    /* EBX = the leaf, kept while the saved EAX is overwritten. */
    movl 12(%esp), %ebx

    movl $0, %eax
    movl %ebx, %edx
    call msr_cpuid_32
    testl %eax, %eax
    jnz .Lvc_terminate
    movl %edx, 12(%esp)

    movl $1, %eax
    movl %ebx, %edx
    call msr_cpuid_32
    testl %eax, %eax
    jnz .Lvc_terminate
    movl %edx, 8(%esp)

    movl $2, %eax
    movl %ebx, %edx
    call msr_cpuid_32
    testl %eax, %eax
    jnz .Lvc_terminate
    movl %edx, 4(%esp)

    movl $3, %eax
    movl %ebx, %edx
    call msr_cpuid_32
    testl %eax, %eax
    jnz .Lvc_terminate
    movl %edx, 0(%esp)

    /* The start-up code relies on these two leaves to find SEV: an answer
       that denies it inside an SEV-ES guest is not believed. */
    cmpl $CPUID_MAX_EXTENDED_LEAF, %ebx
    jne 1f
    cmpl $CPUID_SEV_LEAF, 12(%esp)
    jb .Lvc_terminate
1:  cmpl $CPUID_SEV_LEAF, %ebx
    jne 2f
    btl $CPUID_SEV_SUPPORTED_BIT, 12(%esp)
    jnc .Lvc_terminate
2:
    popl %edx
    popl %ecx
    popl %ebx
    popl %eax
    addl $4, %esp
    addl $CPUID_INSN_LENGTH, (%esp)
    iret

.Lvc_terminate:
    movl $MSR_GHCB, %ecx
    movl $GHCB_MSR_TERM_GENERAL, %eax
    xorl %edx, %edx
    wrmsr
    VMGEXIT
    hlt
    jmp .Lvc_terminate
    .size vc_handler_32, . - vc_handler_32

    .globl check_cbit_32
    .type check_cbit_32, @function
check_cbit_32:
    pushl %ebx
    pushl %esi
    pushl %edi
    call 1f
1:  popl %esi
    cmpl $0, (sev_status_bits - 1b)(%esi)
    je 4f

    /* Without RDRAND, or with one that keeps failing, there is no value to
       check with; the boot must not hang on it in silence. */
    movl $CPUID_FEATURES_LEAF, %eax
    cpuid
    btl $CPUID_ECX_RDRAND_BIT, %ecx
    jnc cbit_check_failed_32
    movl $RDRAND_TRIES, %ecx
2:  rdrand %eax
    jc 3f
    loop 2b
    jmp cbit_check_failed_32
3:  movl $RDRAND_TRIES, %ecx
5:  rdrand %edx
    jc 6f
    loop 5b
    jmp cbit_check_failed_32

    /* Paging is off: these stores reach memory encrypted. */
6:  movl %eax, (cbit_probe - 1b)(%esi)
    movl %edx, (cbit_probe + 4 - 1b)(%esi)

    /* Read them back through the new tables: with a wrong encryption bit
       the mapping shows the ciphertext instead. */
    movl %cr0, %edi
    movl $CR0_PG_PE, %ecx
    movl %ecx, %cr0
    cmpl (cbit_probe - 1b)(%esi), %eax
    jne .Lcbit_mismatch
    cmpl (cbit_probe + 4 - 1b)(%esi), %edx
    jne .Lcbit_mismatch
    movl %edi, %cr0
4:  popl %edi
    popl %esi
    popl %ebx
    ret
    /* Nothing can report it yet; paging stays on. */
.Lcbit_mismatch:
    hlt
    jmp .Lcbit_mismatch
    .size check_cbit_32, . - check_cbit_32

/*
 * cbit_check_failed_32: the encryption-bit check cannot be made. With
 * SEV-ES the hypervisor is asked to stop the guest (1, 10), as often as it
 * ignores that; without it the processor halts for good. Reached by a jump
 * from code that found SEV, so the status MSR exists.
 */
    .type cbit_check_failed_32, @function
cbit_check_failed_32:
    movl $MSR_SEV_STATUS, %ecx
    rdmsr
    btl $SEV_STATUS_ES_BIT, %eax
    jnc 2f
1:  movl $MSR_GHCB, %ecx
    movl $GHCB_MSR_TERM_ENCRYPTION_CHECK, %eax
    xorl %edx, %edx
    wrmsr
    VMGEXIT
    hlt
    jmp 1b
2:  hlt
    jmp 2b
    .size cbit_check_failed_32, . - cbit_check_failed_32

    .section .data.sev_startup_32, "aw"
    .balign 8
idt_32:
    .fill IDT_32_ENTRIES, 8, 0

    /* The limit is fixed; load_idt_32 stores the run-time base. The pad
       puts the base on a 4-byte boundary. */
    .balign 4
    .word 0
idt_32_descriptor:
    .word IDT_32_ENTRIES * 8 - 1
    .long 0

    /* cbit_probe, the quadword written and compared by the encryption-bit
       checks, is defined with the 64-bit check (cbit_verify.cpp). */
