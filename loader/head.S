/*
 * Start-up code of the protected-mode part. B below is the run-time address
 * of `_head`, the base of all start-up arithmetic; the image is linked at 0,
 * so "sym - _head" is a symbol's offset from B. The output is B rounded up
 * to the record's kernel_alignment, at least the core's link address; T,
 * where the image moves, is output + init_size - the image's size, so that
 * the moved image ends where the loader's claim on memory ends. When the
 * record's e820 table shows that [output, output + init_size) is not RAM,
 * T is B: the image stays in place and the main extraction stops with a
 * message (output_region.cpp decides, for both entries).
 *
 * _head (32-bit entry, at B)
 *   in:  flat 32-bit protected mode, paging off, ESI = boot_params (below
 *        4 GiB) with kernel_alignment and init_size set; its scratch field
 *        may be overwritten; interrupts and direction flag in any state.
 *   out: long mode, CS = STARTUP_CODE64_SEL, at lm64_start (or, when native64
 *        is 0, at mixed_mode_64bit_continuation), paging on 0-4 GiB identity
 *        tables, ESI = boot_params, stack = the loaded image's boot stack.
 *
 * lm64_start (64-bit entry, at B + LM64_ENTRY_OFFSET)
 *   in:  64-bit mode, RSI = boot_params; an identity map covering the image,
 *        the output region up to output + init_size, the record, the command
 *        line and the first MiB.
 *   out: continues in the moved copy at T, lm64_relocated, with R12 = record,
 *        R13 = output, the copy's GDT loaded.
 *
 * lm64_relocated (64-bit, in the copy)
 *   out: jumps into the kernel core with RSI = boot_params, CS =
 *        STARTUP_CODE64_SEL, data selectors 0, interrupts off, direction
 *        flag clear, IDT limit 0, the loader's identity map in CR3, the copy's
 *        boot stack.
 *
 * check_long_mode_cpu (32-bit): EAX = 0 when the processor can run the
 * image, 1 when not; every other register and EFLAGS preserved.
 * halt_no_long_mode: halts for good.
 *
 * Calls into C++ follow the 64-bit SysV convention; the record, the output
 * and the addresses the code needs later live in callee-saved registers.
 * The 32-bit hooks of guest/loader_hooks.h preserve EBX, ESI, EDI and EBP.
 */
#include "image/asm_constants.h"
#include "base/startup_layout.h"
#include "boot/core_link.h"
#include "payload_info.h"
#include "loader/execute_disable.inc"

    .section .head.text, "ax"
    .code32
    .globl _head
_head:
    cld
    cli
    /* A call pushes its return address into the record's scratch field. */
    leal (BP_scratch + 4)(%esi), %esp
    call 1f
1:  popl %ebp
    subl $(1b - _head), %ebp

    leal (gdt - _head)(%ebp), %eax
    movl %eax, (gdt - _head + 2)(%ebp)
    lgdt (gdt - _head)(%ebp)
    movl $STARTUP_DATA_SEL, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %fs
    movl %eax, %gs
    movl %eax, %ss
    leal (_boot_stack_top - _head)(%ebp), %esp
    pushl $STARTUP_CODE32_SEL
    leal (2f - _head)(%ebp), %eax
    pushl %eax
    lret
2:
    /* Before the first CPUID: on an SEV-ES guest it raises #VC. */
    call load_idt_32
    call check_long_mode_cpu
    testl %eax, %eax
    jnz halt_no_long_mode

    /* T, where the image will move: the output rounded up to the record's
       alignment, at least the core's link address, plus the part of
       init_size the image does not fill. */
    movl BP_HDR_kernel_alignment(%esi), %eax
    decl %eax
    leal (%ebp, %eax), %ebx
    notl %eax
    andl %eax, %ebx
    cmpl $CORE_LINK_PHYS, %ebx
    jae 3f
    movl $CORE_LINK_PHYS, %ebx
3:
    /* The mixed-mode entry's image never moves, and its scratch record can
       put T outside the loaded image; an output region that the e820 table
       shows is not RAM cannot take the tables either (lm64_start then keeps
       the image in place and the main extraction says so): build them in
       the image's own pool instead. EBX = the output until here. */
    cmpb $0, (native64 - _head)(%ebp)
    je .Ltables_in_image
    pushl $0
    pushl %ebx
    pushl %esi
    call output_region_is_ram_32
    addl $12, %esp
    testb %al, %al
    jz .Ltables_in_image
    addl (BP_HDR_init_size)(%esi), %ebx
    subl $(_image_end - _head), %ebx
    jmp 4f
.Ltables_in_image:
    movl %ebp, %ebx
4:
    movl %cr4, %eax
    orl $CR4_PAE_BIT, %eax
    movl %eax, %cr4

    /* EDX = the encryption bit as a mask of the entries' high half. */
    call cbit_position_32
    xorl %edx, %edx
    testl %eax, %eax
    jz 5f
    leal -32(%eax), %ecx
    movl $1, %edx
    shll %cl, %edx
    movl $1, (sev_status_bits - _head)(%ebp)
5:
    /* EDI = the top table: the first pool page of the image at T. T is no
       longer needed; EBX becomes a counter. */
    leal (_pgtable_pool_start - _head + 0xfff)(%ebx), %edi
    andl $~0xfff, %edi
    pushl %edi
    xorl %eax, %eax
    movl $(STARTUP_TABLE_PAGES * 4096 / 4), %ecx
    rep stosl
    popl %edi

    leal (0x1000 + STARTUP_TABLE_FLAGS)(%edi), %eax
    movl %eax, 0(%edi)
    movl %edx, 4(%edi)
    /* Four 1 GiB entries in page 1, pointing at pages 2 to 5. */
    leal 0x1000(%edi), %ecx
    movl $4, %ebx
6:  addl $0x1000, %eax
    movl %eax, 0(%ecx)
    movl %edx, 4(%ecx)
    addl $8, %ecx
    decl %ebx
    jnz 6b
    /* The 2048 2 MiB pages of 0-4 GiB in pages 2 to 5, which follow each
       other: entry i is at page 2 + 8 i. The count runs out at 4 GiB. */
    leal 0x2000(%edi), %ecx
    movl $STARTUP_LEAF_FLAGS, %eax
7:  movl %eax, 0(%ecx)
    movl %edx, 4(%ecx)
    addl $8, %ecx
    addl $0x200000, %eax
    jnc 7b

    movl %edi, %cr3
    movl $MSR_EFER_NUMBER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    wrmsr
    xorl %eax, %eax
    lldt %ax
    movl $STARTUP_TSS_SEL, %eax
    ltr %ax

    call check_cbit_32

    leal (lm64_start - _head)(%ebp), %eax
    cmpb $0, (native64 - _head)(%ebp)
    jne 8f
    leal (mixed_mode_64bit_continuation - _head)(%ebp), %eax
8:  pushl $STARTUP_CODE64_SEL
    pushl %eax
    movl $STARTUP_CR0, %eax
    movl %eax, %cr0
    /* Paging on with LME set: compatibility mode until the far return. */
    lret

    .org LM64_ENTRY_OFFSET, 0xcc
    .code64
    .globl lm64_start
lm64_start:
    cld
    cli
    xorl %eax, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs

    leaq _head(%rip), %rbp
    movq %rsi, %r12
    /* R13 = output, R14 = T, as in _head. */
    movl BP_HDR_kernel_alignment(%r12), %eax
    leaq -1(%rbp, %rax), %r13
    negq %rax
    andq %rax, %r13
    movl $CORE_LINK_PHYS, %eax
    cmpq %rax, %r13
    jae 1f
    movq %rax, %r13
1:
    /* An output region that the e820 table shows is not RAM cannot take the
       move: the image then stays where it is (T = B) and the main extraction
       says so. Asked on the loaded image's own boot stack, as _head uses. */
    leaq _boot_stack_top(%rip), %rsp
    movq %r12, %rdi
    movq %r13, %rsi
    call output_region_is_ram
    movq %rbp, %r14
    testb %al, %al
    jz .Lstack_in_target
    movl BP_HDR_init_size(%r12), %eax
    subl $(_image_end - _head), %eax
    leaq (%r13, %rax), %r14
.Lstack_in_target:
    /* The copy's boot stack, above the part that moves. */
    leaq (_boot_stack_top - _head)(%r14), %rsp

    leaq gdt(%rip), %rax
    movq %rax, (gdt64_ptr + 2)(%rip)
    lgdt gdt64_ptr(%rip)
    pushq $STARTUP_CODE64_SEL
    leaq 2f(%rip), %rax
    pushq %rax
    lretq
2:
    /* Pointer fields for this address, before any code reads one. */
    call self_relocate
    call install_early_vc_vector
    movq %r12, %rdi
    call sev_setup
    movq %cr4, %rax
    andq $STARTUP_CR4_KEEP, %rax
    movq %rax, %cr4
    movq %r12, %rdi
    leaq (_paging_switch_page - _head)(%r14), %rsi
    call switch_paging_levels
    pushq $0
    popfq

    /* Move [B, _bss_start) to T from the top down: T is above B (or is B,
       and the copy changes nothing), so it is sound however the two ranges
       overlap. Neither this copy nor the clear of the copy's .bss in
       lm64_relocated writes a page table: the tables _head built lie in the
       pool at T and the paging switch's page after it, and the pool follows
       .bss (protected_mode.ld asserts it), so both start at or above
       T + _bss_end; the copy ends at T + _bss_start, the clear at
       T + _bss_end. */
    leaq _bss_start(%rip), %rcx
    subq %rbp, %rcx
    leaq -8(%rbp, %rcx), %rsi
    leaq -8(%r14, %rcx), %rdi
    shrq $3, %rcx
    std
    rep movsq
    cld

    /* From here on only the copy is used. R15 = T - B. */
    movq %r14, %r15
    subq %rbp, %r15
    leaq gdt(%rip), %rax
    addq %r15, %rax
    leaq gdt64_ptr(%rip), %rcx
    addq %r15, %rcx
    movq %rax, 2(%rcx)
    lgdt (%rcx)
    leaq lm64_relocated(%rip), %rax
    addq %r15, %rax
    jmp *%rax

    .section .text.relocated, "ax"
    .code64
    .globl lm64_relocated
lm64_relocated:
    /* The stack lies in the area cleared here; nothing on it is needed. The
       page tables in use lie in the pool, after _bss_end. */
    leaq _bss_start(%rip), %rdi
    leaq _bss_end(%rip), %rcx
    subq %rdi, %rcx
    shrq $3, %rcx
    xorl %eax, %eax
    rep stosq
    leaq _boot_stack_top(%rip), %rsp

    call self_relocate
    call install_fault_vectors
    movq %r12, %rdi
    call setup_identity_maps
    movq %r12, %rdi
    movq %r13, %rsi
    call run_kernel_extraction
    movq %r12, %rsi
    jmp *%rax

    .text
    .code32
    .globl check_long_mode_cpu
check_long_mode_cpu:
    pushfl
    pushl %ebx
    pushl %ecx
    pushl %edx
    pushl %esi
    pushl $0
    popfl

    xorl %eax, %eax
    cpuid
    cmpl $1, %eax
    jb .Lno_long_mode

    enable_execute_disable

    /* FPU, MSR, PAE, CX8, CMOV, FXSR, SSE, SSE2 */
    movl $1, %eax
    cpuid
    andl $0x07008161, %edx
    cmpl $0x07008161, %edx
    jne .Lno_long_mode
    movl $0x80000000, %eax
    cpuid
    cmpl $0x80000001, %eax
    jb .Lno_long_mode
    movl $0x80000001, %eax
    cpuid
    btl $29, %edx
    jnc .Lno_long_mode
    xorl %eax, %eax
    jmp .Lcheck_done
.Lno_long_mode:
    movl $1, %eax
.Lcheck_done:
    popl %esi
    popl %edx
    popl %ecx
    popl %ebx
    popfl
    ret

    /* Nothing is set up to print with yet. */
    .globl halt_no_long_mode
halt_no_long_mode:
    hlt
    jmp halt_no_long_mode
