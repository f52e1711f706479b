/*
 * TDCALL wrappers (64-bit, SysV calling convention).
 *
 * tdcall_basic(leaf = RDI, args = RSI) -> RAX
 *   in:  RCX, RDX, R8-R11 loaded from the record; out: the module's status.
 *   Only caller-saved registers change.
 *
 * tdcall_saved_regs(leaf = RDI, args = RSI) -> RAX
 *   in:  all thirteen registers of the record; out: all thirteen stored back.
 *   RBX and R12-R15 are preserved; the registers the host could have set are
 *   cleared before returning, so that none of its values lingers.
 */
#include "guest/tdx_args_layout.h"

/* TDCALL, spelled as bytes for assemblers that do not know it. */
.macro TDCALL
    .byte 0x66, 0x0f, 0x01, 0xcc
.endm

    .text
    .code64

    .globl tdcall_basic
    .type tdcall_basic, @function
tdcall_basic:
    movq %rdi, %rax
    movq TDX_ARGS_RCX(%rsi), %rcx
    movq TDX_ARGS_RDX(%rsi), %rdx
    movq TDX_ARGS_R8(%rsi), %r8
    movq TDX_ARGS_R9(%rsi), %r9
    movq TDX_ARGS_R10(%rsi), %r10
    movq TDX_ARGS_R11(%rsi), %r11
    TDCALL
    ret
    .size tdcall_basic, . - tdcall_basic

    .globl tdcall_saved_regs
    .type tdcall_saved_regs, @function
tdcall_saved_regs:
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    /* RSI itself is an operand: keep the record's address on the stack. */
    pushq %rsi

    movq %rdi, %rax
    movq TDX_ARGS_RCX(%rsi), %rcx
    movq TDX_ARGS_RDX(%rsi), %rdx
    movq TDX_ARGS_R8(%rsi), %r8
    movq TDX_ARGS_R9(%rsi), %r9
    movq TDX_ARGS_R10(%rsi), %r10
    movq TDX_ARGS_R11(%rsi), %r11
    movq TDX_ARGS_R12(%rsi), %r12
    movq TDX_ARGS_R13(%rsi), %r13
    movq TDX_ARGS_R14(%rsi), %r14
    movq TDX_ARGS_R15(%rsi), %r15
    movq TDX_ARGS_RBX(%rsi), %rbx
    movq TDX_ARGS_RDI(%rsi), %rdi
    movq TDX_ARGS_RSI(%rsi), %rsi

    TDCALL

    /* The returned RSI goes through the stack while RSI fetches the
       record's address back. */
    pushq %rsi
    movq 8(%rsp), %rsi
    popq TDX_ARGS_RSI(%rsi)
    movq %rcx, TDX_ARGS_RCX(%rsi)
    movq %rdx, TDX_ARGS_RDX(%rsi)
    movq %r8, TDX_ARGS_R8(%rsi)
    movq %r9, TDX_ARGS_R9(%rsi)
    movq %r10, TDX_ARGS_R10(%rsi)
    movq %r11, TDX_ARGS_R11(%rsi)
    movq %r12, TDX_ARGS_R12(%rsi)
    movq %r13, TDX_ARGS_R13(%rsi)
    movq %r14, TDX_ARGS_R14(%rsi)
    movq %r15, TDX_ARGS_R15(%rsi)
    movq %rbx, TDX_ARGS_RBX(%rsi)
    movq %rdi, TDX_ARGS_RDI(%rsi)

    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    xorl %ebx, %ebx
    xorl %edi, %edi

    popq %rsi
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    ret
    .size tdcall_saved_regs, . - tdcall_saved_regs
