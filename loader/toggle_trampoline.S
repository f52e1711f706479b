/*
 * toggle_trampoline: switches between 4-level and 5-level paging.
 *
 * Called as a routine, from a copy below 4 GiB that is identity-mapped in
 * both the old and the new tables, with RDI = the new top-level table
 * (below 4 GiB). Needs GDT selector 0x08 = flat 32-bit code and 0x10 =
 * 64-bit code, CR4.PAE set and interrupts off. Returns in 64-bit mode with
 * paging on in the other mode, CR3 = RDI, callee-saved registers and RSP
 * preserved.
 *
 * CR4.LA57 can only change with paging off, which in long mode means
 * dropping to 32-bit code first. No stack is used while in 32-bit mode.
 * The block is position independent except for the far jump's target,
 * which holds an offset into the block: the copier adds the copy's address.
 */
#include "loader/toggle_trampoline_layout.h"

.macro AT offset
	.if (. - toggle_trampoline) != \offset
	.error "toggle_trampoline layout moved"
	.endif
.endm

	.text
	.globl toggle_trampoline
	.type toggle_trampoline, @function
	.p2align 4
	.code64
toggle_trampoline:
	pushq	%r15
	pushq	%r14
	pushq	%r13
	pushq	%r12
	pushq	%rbp
	pushq	%rbx
	AT 0x0a
	/* 32-bit code would lose the stack pointer's upper half. */
	movq	%rsp, %rbx
	shrq	$32, %rbx
	AT 0x11
	pushq	$0x08
	leaq	.Lcompat(%rip), %rax
	pushq	%rax
	lretq
	AT TRAMPOLINE_RETURN_64
.Lreturn64:
	shlq	$32, %rbx
	orq	%rbx, %rsp
	popq	%rbx
	popq	%rbp
	popq	%r12
	popq	%r13
	popq	%r14
	popq	%r15
	ret

	.code32
	AT TRAMPOLINE_COMPAT_ENTRY
.Lcompat:
	/* Paging off: long mode becomes inactive. */
	movl	%cr0, %eax
	btrl	$31, %eax
	movl	%eax, %cr0
	AT 0x39
	movl	%edi, %cr3
	AT 0x3c
	movl	$0xc0000080, %ecx
	rdmsr
	btsl	$8, %eax		/* long mode enable */
	/* jc over the wrmsr, spelled out so that its size is fixed */
	.byte	0x72, 0x02
	wrmsr
	AT 0x4b
	movl	%cr4, %eax
	btcl	$12, %eax		/* LA57 */
	movl	%eax, %cr4
	AT 0x55
	/* Paging on: long mode active again, still in 32-bit code. */
	movl	%cr0, %eax
	btsl	$31, %eax
	movl	%eax, %cr0
	AT TRAMPOLINE_FAR_JUMP
	.byte	0xea
	AT TRAMPOLINE_FAR_JUMP_TARGET
	.long	.Lreturn64 - toggle_trampoline
	.word	0x10
	AT TRAMPOLINE_PATCH_WORD
	.word	TRAMPOLINE_FAR_JUMP_TARGET
	.code64
	/* The loader copies TRAMPOLINE_COPY_SIZE bytes; keep them ours. */
	.fill	TRAMPOLINE_COPY_SIZE - (. - toggle_trampoline), 1, 0xcc
	.size toggle_trampoline, . - toggle_trampoline

	.section .note.GNU-stack, "", @progbits
