/*
 * run_exception_stub(stub, regs, error_code, push_error_code)
 *
 * Enters an exception entry stub as the processor would: builds the
 * interrupt frame (ss, rsp, rflags, cs, rip and, when asked, the error
 * code) on a 16-byte aligned stack, loads the fifteen general registers
 * from regs[] (in pt_regs order, r15 first) and jumps to the stub. The
 * stub's IRETQ comes back here; the registers as the stub restored them
 * are stored into regs[]. User-mode IRETQ to the same privilege level
 * makes this possible on the host.
 */
	.text
	.globl run_exception_stub
	.type run_exception_stub, @function
run_exception_stub:
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rdi, stub_target(%rip)
	movq	%rsi, regs_ptr(%rip)
	movq	%rsp, saved_rsp(%rip)

	movq	%rsp, %rax
	andq	$-16, %rsp
	movl	%ss, %r8d
	pushq	%r8
	pushq	%rax
	pushfq
	movl	%cs, %r8d
	pushq	%r8
	leaq	.Lback(%rip), %r8
	pushq	%r8
	testl	%ecx, %ecx
	jz	1f
	pushq	%rdx
1:
	movq	0(%rsi), %r15
	movq	8(%rsi), %r14
	movq	16(%rsi), %r13
	movq	24(%rsi), %r12
	movq	32(%rsi), %rbp
	movq	40(%rsi), %rbx
	movq	48(%rsi), %r11
	movq	56(%rsi), %r10
	movq	64(%rsi), %r9
	movq	72(%rsi), %r8
	movq	80(%rsi), %rax
	movq	88(%rsi), %rcx
	movq	96(%rsi), %rdx
	movq	112(%rsi), %rdi
	movq	104(%rsi), %rsi
	jmp	*stub_target(%rip)

.Lback:
	pushq	%rsi
	movq	regs_ptr(%rip), %rsi
	movq	%r15, 0(%rsi)
	movq	%r14, 8(%rsi)
	movq	%r13, 16(%rsi)
	movq	%r12, 24(%rsi)
	movq	%rbp, 32(%rsi)
	movq	%rbx, 40(%rsi)
	movq	%r11, 48(%rsi)
	movq	%r10, 56(%rsi)
	movq	%r9, 64(%rsi)
	movq	%r8, 72(%rsi)
	movq	%rax, 80(%rsi)
	movq	%rcx, 88(%rsi)
	movq	%rdx, 96(%rsi)
	movq	%rdi, 112(%rsi)
	popq	%rax
	movq	%rax, 104(%rsi)
	movq	saved_rsp(%rip), %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
	.size run_exception_stub, . - run_exception_stub

	.bss
	.p2align 3
stub_target:	.quad 0
regs_ptr:	.quad 0
saved_rsp:	.quad 0

	.section .note.GNU-stack, "", @progbits
