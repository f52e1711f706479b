/*
 * call_32bit_firmware: calls a 32-bit firmware function from the stub's
 * 64-bit code, leaving long mode for the call.
 *
 *   in:  SysV: EDI = function, ESI, EDX, ECX, R8D, R9D, then three stack
 *        words = a1..a8; the firmware's descriptor tables and selectors in
 *        saved_firmware_state; code, stack and page tables below 4 GiB and
 *        identity mapped; the stub's GDT with 64-bit code at
 *        STARTUP_CODE64_SEL.
 *   out: EAX = the firmware's 32-bit status; RBX, RBP, R12-R15 and the DS,
 *        ES and SS selectors kept, FS and GS null; interrupts disabled.
 *
 * The firmware runs with its own GDT and IDT, in 32-bit protected mode with
 * paging off, the arguments at the top of the stack (a1 lowest).
 */
#include "firmware_stub/saved_firmware_state_layout.h"
#include "image/asm_constants.h"
#include "base/startup_layout.h"


/* Frame below the saved registers: the eight argument words, then the
   stub's GDTR and IDTR images. */
#define FRAME_GDTR 32
#define FRAME_IDTR 48
#define FRAME_SIZE 64

    .text
    .code64
    .globl call_32bit_firmware
call_32bit_firmware:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, %rbp
    movw %ds, %ax
    pushq %rax
    movw %es, %ax
    pushq %rax
    movw %ss, %ax
    pushq %rax
    subq $FRAME_SIZE, %rsp

    movl %esi, 0(%rsp)
    movl %edx, 4(%rsp)
    movl %ecx, 8(%rsp)
    movl %r8d, 12(%rsp)
    movl %r9d, 16(%rsp)
    movl 56(%rbp), %eax
    movl %eax, 20(%rsp)
    movl 64(%rbp), %eax
    movl %eax, 24(%rsp)
    movl 72(%rbp), %eax
    movl %eax, 28(%rsp)
    sgdt FRAME_GDTR(%rsp)
    sidt FRAME_IDTR(%rsp)

    /* What the 32-bit half needs, in registers that survive: EBX the
       function, ESI the 64-bit return point, ECX the data selector. */
    movl %edi, %ebx
    leaq 2f(%rip), %rsi
    movzwl (saved_firmware_state + SFS_DATA_SEL)(%rip), %ecx
    lidt (saved_firmware_state + SFS_IDT)(%rip)
    lgdt (saved_firmware_state + SFS_GDT)(%rip)
    movzwl (saved_firmware_state + SFS_CODE_SEL)(%rip), %eax
    pushq %rax
    leaq 1f(%rip), %rax
    pushq %rax
    lretq

    .code32
1:  movl %ecx, %ds
    movl %ecx, %es
    movl %ecx, %fs
    movl %ecx, %gs
    movl %ecx, %ss
    movl %cr3, %eax
    movl %eax, %cr3
    movl %cr0, %eax
    btrl $31, %eax
    movl %eax, %cr0
    movl $MSR_EFER_NUMBER, %ecx
    rdmsr
    btrl $EFER_LME_BIT, %eax
    wrmsr

    call *%ebx

    /* The firmware kept EBP, ESI and ESP (IA32 convention). */
    movl %eax, %edi
    cli
    lidt FRAME_IDTR(%esp)
    lgdt FRAME_GDTR(%esp)
    movl %cr4, %eax
    orl $CR4_PAE_BIT, %eax
    movl %eax, %cr4
    movl %cr3, %eax
    movl %eax, %cr3
    movl $MSR_EFER_NUMBER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    wrmsr
    xorl %eax, %eax
    lldt %ax
    movl %cr0, %eax
    btsl $31, %eax
    movl %eax, %cr0
    pushl $STARTUP_CODE64_SEL
    pushl %esi
    lret

    .code64
    /* The upper halves of the registers used in 32-bit mode are undefined. */
2:  movl %esp, %esp
    movl %ebp, %ebp
    movl %edi, %eax
    leaq -24(%rbp), %rsp
    popq %rcx
    movw %cx, %ss
    popq %rcx
    movw %cx, %es
    popq %rcx
    movw %cx, %ds
    xorl %ecx, %ecx
    movw %cx, %fs
    movw %cx, %gs
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
