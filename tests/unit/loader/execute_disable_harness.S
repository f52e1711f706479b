/*
 * Host harness for loader/execute_disable.inc: the start-up code's own
 * sequence, with CPUID, RDMSR and WRMSR replaced by calls into the test's
 * scripted processor (test_execute_disable.cpp).
 *
 * run_enable_execute_disable(ebx, edx, ecx): the vendor words of CPUID
 * leaf 0 in, as the start-up code has them; SysV x86-64 call.
 */
#include "loader/execute_disable.inc"

    .text

/* Each stand-in keeps every register but those its instruction writes:
   around the call into C++ it saves the ones a call may change. */
.macro save_call_clobbered
    pushq %rdi
    pushq %rsi
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %r11
.endm
.macro restore_call_clobbered
    popq %r11
    popq %r10
    popq %r9
    popq %r8
    popq %rsi
    popq %rdi
.endm
host_cpuid:                     /* EAX leaf -> EAX, EBX, ECX, EDX */
    save_call_clobbered
    subq $24, %rsp
    movl %eax, %edi
    movq %rsp, %rsi
    call fake_cpuid_leaf
    movl (%rsp), %eax
    movl 4(%rsp), %ebx
    movl 8(%rsp), %ecx
    movl 12(%rsp), %edx
    addq $24, %rsp
    restore_call_clobbered
    ret

host_rdmsr:                     /* ECX msr -> EDX:EAX */
    pushq %rcx
    save_call_clobbered
    subq $16, %rsp
    movl %ecx, %edi
    call fake_rdmsr
    movq %rax, %rdx
    shrq $32, %rdx
    movl %eax, %eax
    addq $16, %rsp
    restore_call_clobbered
    popq %rcx
    ret

host_wrmsr:                     /* ECX msr <- EDX:EAX */
    pushq %rax
    pushq %rcx
    pushq %rdx
    save_call_clobbered
    movl %ecx, %edi
    shlq $32, %rdx
    movl %eax, %esi
    orq %rdx, %rsi
    call fake_wrmsr
    restore_call_clobbered
    popq %rdx
    popq %rcx
    popq %rax
    ret

    .globl run_enable_execute_disable
run_enable_execute_disable:
    pushq %rbx
    movl %edx, %ecx
    movl %esi, %edx
    movl %edi, %ebx
    enable_execute_disable "call host_cpuid", "call host_rdmsr", "call host_wrmsr"
    popq %rbx
    ret

    .section .note.GNU-stack, "", @progbits
