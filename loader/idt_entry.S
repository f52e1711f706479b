/*
 * Entry stubs of the loader's exception vectors.
 *
 * On entry: 64-bit mode, on the interrupted code's stack (no IST), with the
 * processor's frame (ss, rsp, rflags, cs, rip) and, for #PF, #GP and #VC, the
 * error code on top. Each stub completes a pt_regs frame, calls its handler
 * with (frame, error code), reloads the registers from the frame (the
 * handler may have changed them) and returns with IRETQ.
 */
#include "base/pt_regs_layout.h"

	.text

.macro ENTRY_STUB name, handler, has_error_code
	.globl \name
	.type \name, @function
	.p2align 4
\name:
	.if \has_error_code == 0
	pushq	$0			/* NMI: no error code, keep the frame shape */
	.endif
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rdi
	movq	PT_REGS_ORIG_AX(%rsp), %rsi
	/* The handler is ordinary compiled code: give it the ABI's aligned
	 * stack and a clear direction flag (an NMI may hit a backward copy);
	 * IRETQ restores the interrupted flags. */
	movq	%rsp, %rbx
	andq	$-16, %rsp
	cld
	call	\handler
	movq	%rbx, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp		/* error code */
	iretq
	.size \name, . - \name
.endm

ENTRY_STUB page_fault_entry_stub, handle_page_fault, 1
ENTRY_STUB general_protection_entry_stub, handle_general_protection, 1
ENTRY_STUB nmi_entry_stub, count_spurious_nmi, 0
ENTRY_STUB early_vc_entry_stub, vc_handler_cpuid_only, 1
ENTRY_STUB full_vc_entry_stub, vc_handler_full, 1

/* The first table's NMI gate, until the moved image installs the counting
 * one: an NMI then leaves the interrupted code as it was. */
	.globl early_nmi_entry_stub
	.type early_nmi_entry_stub, @function
	.p2align 4
early_nmi_entry_stub:
	iretq
	.size early_nmi_entry_stub, . - early_nmi_entry_stub

	.section .note.GNU-stack, "", @progbits
