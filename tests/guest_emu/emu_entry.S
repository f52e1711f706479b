/*
 * The emulator harness's side of the test image: its entries into the
 * image's own code (and into the boot image's, which the harness loads
 * beside it), and the small instruction sequences whose traps the scenarios
 * look at. Nothing here is part of the boot image.
 *
 * The harness starts every call at emu_call64 in 64-bit mode with paging on
 * (its own identity tables, the boot loader's in the loader's terms), R11 =
 * the routine and RDI, RSI, RDX, RCX = its arguments. The call ends when
 * the processor reaches emu_return64 or emu_return32, which the harness
 * watches; RAX (EAX) then holds the routine's result. A boot starts the same
 * way, with R11 = the boot image's 64-bit entry (or, through emu_call32, its
 * 32-bit one) and RSI = the record, and does not come back.
 */
#include "base/startup_layout.h"

#define MSR_EFER 0xc0000080
#define CR0_PG 0x80000000

    .text
    .code64

    .globl emu_call64
    .type emu_call64, @function
emu_call64:
    /* The loader's code selector, so that IRETQ from its handlers finds
       the same segment the harness entered with. */
    leaq 1f(%rip), %rax
    pushq $STARTUP_CODE64_SEL
    pushq %rax
    lretq
1:  movl $STARTUP_DATA_SEL, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    xorl %eax, %eax
    movl %eax, %fs
    movl %eax, %gs
    andq $-16, %rsp
    call *%r11
    .globl emu_return64
emu_return64:
    hlt
    .size emu_call64, . - emu_call64

/*
 * emu_call32: runs the 32-bit routine whose address is in R11 (below 4 GiB)
 * the way the 32-bit start-up entry is entered: flat 32-bit protected mode,
 * paging and long mode off.
 */
    .globl emu_call32
    .type emu_call32, @function
emu_call32:
    movl %r11d, %ebx
    leaq emu_enter32(%rip), %rax
    pushq $STARTUP_CODE32_SEL
    pushq %rax
    lretq
    .code32
emu_enter32:
    movl $STARTUP_DATA_SEL, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs
    /* Paging off leaves long mode; then long mode and PAE are disabled. */
    movl %cr0, %eax
    andl $~CR0_PG, %eax
    movl %eax, %cr0
    movl $MSR_EFER, %ecx
    rdmsr
    btrl $EFER_LME_BIT, %eax
    wrmsr
    movl %cr4, %eax
    andl $~CR4_PAE_BIT, %eax
    movl %eax, %cr4
    andl $-16, %esp
    call *%ebx
    .globl emu_return32
emu_return32:
    hlt
    .size emu_call32, . - emu_call32

/* emu_position32: the 32-bit IDT, then the encryption-bit position. */
    .globl emu_position32
    .type emu_position32, @function
emu_position32:
    call load_idt_32
    jmp cbit_position_32
    .size emu_position32, . - emu_position32

    .code64
/* Instruction sequences whose #VC (or native run) the scenarios compare. */

/* emu_do_cpuid(leaf, subleaf, u32 out[4]) */
    .globl emu_do_cpuid
    .type emu_do_cpuid, @function
emu_do_cpuid:
    pushq %rbx
    movq %rdx, %r8
    movl %edi, %eax
    movl %esi, %ecx
    cpuid
    movl %eax, 0(%r8)
    movl %ebx, 4(%r8)
    movl %ecx, 8(%r8)
    movl %edx, 12(%r8)
    popq %rbx
    ret
    .size emu_do_cpuid, . - emu_do_cpuid

/* emu_do_in71(rax) -> RAX after IN AL, 0x71 */
    .globl emu_do_in71
    .type emu_do_in71, @function
emu_do_in71:
    movq %rdi, %rax
    inb $0x71, %al
    ret
    .size emu_do_in71, . - emu_do_in71

/* emu_do_out(byte, port) */
    .globl emu_do_out
    .type emu_do_out, @function
emu_do_out:
    movl %edi, %eax
    movl %esi, %edx
    outb %al, %dx
    ret
    .size emu_do_out, . - emu_do_out

/* emu_do_outs67(source, rcx, u64 out[2]): REP OUTSB to 0x3f8 with 32-bit
   addresses; out = RCX and RSI afterwards. */
    .globl emu_do_outs67
    .type emu_do_outs67, @function
emu_do_outs67:
    movq %rdx, %r8
    movq %rsi, %rcx
    movq %rdi, %rsi
    movl $0x3f8, %edx
    .byte 0x67, 0xf3, 0x6e
    movq %rcx, 0(%r8)
    movq %rsi, 8(%r8)
    ret
    .size emu_do_outs67, . - emu_do_outs67

/* emu_do_rep_outsb(source, count, u64 out[2]): REP OUTSB to 0x3f8. */
    .globl emu_do_rep_outsb
    .type emu_do_rep_outsb, @function
emu_do_rep_outsb:
    movq %rdx, %r8
    movq %rsi, %rcx
    movq %rdi, %rsi
    movl $0x3f8, %edx
    rep outsb
    movq %rcx, 0(%r8)
    movq %rsi, 8(%r8)
    ret
    .size emu_do_rep_outsb, . - emu_do_rep_outsb

/* emu_do_rep_insb(destination, count, u64 out[2]): REP INSB from port
   0x71; out = RCX and RDI afterwards. */
    .globl emu_do_rep_insb
    .type emu_do_rep_insb, @function
emu_do_rep_insb:
    movq %rdx, %r8
    movq %rsi, %rcx
    movl $0x71, %edx
    rep insb
    movq %rcx, 0(%r8)
    movq %rdi, 8(%r8)
    ret
    .size emu_do_rep_insb, . - emu_do_rep_insb

/* emu_do_rdtscp(u64 out[2]): out = EDX:EAX as one value, then RCX. */
    .globl emu_do_rdtscp
    .type emu_do_rdtscp, @function
emu_do_rdtscp:
    movq %rdi, %r8
    movq $-1, %rcx
    rdtscp
    shlq $32, %rdx
    orq %rdx, %rax
    movq %rax, 0(%r8)
    movq %rcx, 8(%r8)
    ret
    .size emu_do_rdtscp, . - emu_do_rdtscp

/* emu_do_read64(address) -> the quadword there */
    .globl emu_do_read64
    .type emu_do_read64, @function
emu_do_read64:
    movq (%rdi), %rax
    ret
    .size emu_do_read64, . - emu_do_read64

/* emu_do_write64(address, value) */
    .globl emu_do_write64
    .type emu_do_write64, @function
emu_do_write64:
    movq %rsi, (%rdi)
    ret
    .size emu_do_write64, . - emu_do_write64

/* emu_do_rdtsc() -> EDX:EAX as one value */
    .globl emu_do_rdtsc
    .type emu_do_rdtsc, @function
emu_do_rdtsc:
    rdtsc
    shlq $32, %rdx
    orq %rdx, %rax
    ret
    .size emu_do_rdtsc, . - emu_do_rdtsc

/*
 * emu_tdcall_regs(args): tdcall_saved_regs(0, args) with every register
 * the wrapper must clear or keep loaded with a marker first; lands with the
 * registers as the wrapper left them.
 */
    .globl emu_tdcall_regs
    .type emu_tdcall_regs, @function
emu_tdcall_regs:
    movq %rdi, %rsi
    xorl %edi, %edi
    movabsq $0x6b65657062783030, %rbx   /* kept: "00xbpeek" */
    movabsq $0x6b65657031323030, %r12
    movabsq $0x6b65657031333030, %r13
    movabsq $0x6b65657031343030, %r14
    movabsq $0x6b65657031353030, %r15
    call tdcall_saved_regs
    .globl emu_return_regs
emu_return_regs:
    hlt
    .size emu_tdcall_regs, . - emu_tdcall_regs

    /* Every routine the harness calls by address, so that the link keeps it. */
    .section .emu_keep, "a"
    .balign 8
    .quad emu_call64, emu_call32, emu_do_cpuid, emu_do_in71, emu_do_out
    .quad emu_do_outs67, emu_do_rep_outsb, emu_do_rep_insb, emu_do_rdtsc, emu_do_rdtscp
    .quad emu_do_read64, emu_do_write64, emu_tdcall_regs
    .quad sev_setup, fatal_error, verify_cbit_mapping
    .quad accept_memory_range, tdx_detect_hook_port_io, serial_port_init
    .quad read_sev_status, bitmap_set_range, emu_position32
    .quad early_console_write, port_access_table, tdcall_saved_regs
    .quad port_read_byte, port_write_byte, port_write_word
    .quad sev_status_bits, memory_encryption_mask, ghcb_protocol_level, guest_vmpl

    .section .note.GNU-stack, "", @progbits
