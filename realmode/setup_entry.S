/*
 * rm_setup_entry: where the header's jump at offset 0x200 lands.
 *
 * Entry: 16-bit real mode, DS = the setup segment, CS:IP addressing its
 * offset of rm_setup_entry through any CS (for instance DS + 0x20), SS:SP
 * the loader's stack, interrupts in any state.
 * Exit: rm_setup_start runs with CS = DS = ES = SS = the setup segment, the
 * stack top that rm_stack_top chose (upper half of ESP clear) and
 * interrupts enabled.
 */
    .code16
    .section .setup_entry, "ax"
    .globl rm_setup_entry
    .type rm_setup_entry, @function
rm_setup_entry:
    movw %ds, %ax
    movw %ax, %es
    cld

    /* Make CS equal DS, on the loader's stack. */
    pushw %ds
    pushw $1f
    lretw
1:
    /* rm_stack_top only does arithmetic on its register arguments, so it
       can run on the loader's stack before we have our own. */
    movzwl %sp, %esp
    movl $0xffffffff, %eax      /* RM_OWN_STACK: SS differs from DS */
    movw %ss, %dx
    movw %ds, %bx
    cmpw %bx, %dx
    jne 2f
    movzwl %sp, %eax            /* the loader's stack is in our segment */
2:
    movl $hdr, %edx
    movl $setup_end, %ecx
    calll rm_stack_top

    movw %ds, %dx
    movw %dx, %ss
    movzwl %ax, %esp
    sti

    calll rm_setup_start
    .size rm_setup_entry, . - rm_setup_entry

    .section .note.GNU-stack, "", @progbits
