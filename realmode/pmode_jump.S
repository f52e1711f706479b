/*
 * Control transfers of the protected-mode switch.
 *
 * rm_pmode_jump(entry, record): entry in EAX, record in EDX (regparm).
 * Entry: 16-bit real mode, interrupts off, A20 on, the setup GDT and a null
 * IDT loaded, CS = DS = SS = the setup segment.
 * Exit: 32-bit protected mode at entry, CS = 0x10, DS = ES = FS = GS = SS =
 * 0x18, TR = 0x20, LDTR = 0, ESI = record, ESP = the setup stack's linear
 * address, EAX = entry, EBX = ECX = EDX = EBP = EDI = 0.
 */
    .code16
    .section .text.rm_pmode_jump, "ax"
    .globl rm_pmode_jump
    .type rm_pmode_jump, @function
rm_pmode_jump:
    movl %edx, %esi

    /* The far jump below carries a linear target: add our segment base to
       it, and flush the prefetched copy with a short jump. */
    xorl %ebx, %ebx
    movw %cs, %bx
    shll $4, %ebx
    addl %ebx, pm32_target
    jmp 1f
1:
    movw $0x18, %cx     /* data segment */
    movw $0x20, %di     /* task state segment */

    movl %cr0, %edx
    orb $1, %dl         /* protection enable */
    movl %edx, %cr0

    .byte 0x66, 0xea    /* ljmpl $0x10, $in_pm32 */
pm32_target:
    .long in_pm32
    .word 0x10

    .code32
in_pm32:
    movl %ecx, %ds
    movl %ecx, %es
    movl %ecx, %fs
    movl %ecx, %gs
    movl %ecx, %ss
    addl %ebx, %esp     /* the real-mode stack pointer, made linear */

    ltr %di

    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %ebx, %ebx
    xorl %ebp, %ebp
    xorl %edi, %edi
    lldt %cx

    jmpl *%eax
    .size rm_pmode_jump, . - rm_pmode_jump

/*
 * rm_call_realmode_hook(far_ptr): far call to a boot loader's real-mode
 * switch hook (offset low, segment high) in EAX. The hook may change any
 * general or data-segment register: popal puts all eight general registers
 * back (EAX, ECX and EDX too) and DS, ES, FS and GS are popped, so the
 * caller finds every one as it was, DS and ES the setup segment again.
 */
    .code16
    .section .text.rm_call_realmode_hook, "ax"
    .globl rm_call_realmode_hook
    .type rm_call_realmode_hook, @function
rm_call_realmode_hook:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movl %eax, hook_ptr
    lcallw *hook_ptr
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    retl
    .size rm_call_realmode_hook, . - rm_call_realmode_hook

    .section .bss.hook_ptr, "aw", @nobits
    .balign 4
hook_ptr:
    .long 0

    .section .note.GNU-stack, "", @progbits
