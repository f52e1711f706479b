/* Entry of the sample kernel core.
   On entry: 64-bit mode, identity mapping covering the core, RSI = the
   boot_params record; interrupts and the direction flag as the loader left
   them (recorded, then cleared). Any stack the loader left is not used.
   Zeroes the core's zero-initialised data, switches to the core's own stack
   and calls core_main (record, entry rflags, entry rsp), which never returns. */
#include "core_layout.h"

    .section .text.entry, "ax"
    .code64
    .globl core_entry
core_entry:
    movq %rsp, %r13
    leaq core_stack_top(%rip), %rsp
    pushfq
    popq %r12
    cli
    cld
    movq %rsi, %rbx
    leaq __bss_start(%rip), %rdi
    leaq __bss_end(%rip), %rcx
    subq %rdi, %rcx
    xorl %eax, %eax
    rep stosb
    movq %rbx, %rdi
    movq %r12, %rsi
    movq %r13, %rdx
    call core_main
1:  hlt
    jmp 1b

/* core_exit (value): leave QEMU through isa-debug-exit; halt if it is absent. */
    .text
    .globl core_exit
core_exit:
    movl %edi, %eax
    movw $0xf4, %dx
    outl %eax, %dx
    cli
2:  hlt
    jmp 2b

    .section .core_stack, "aw", @nobits
    .balign 16
    .space CORE_STACK_SIZE
core_stack_top:
