/*
 * rm_bios_call(int_no, in, out): the setup code's one gate into the BIOS.
 *
 * Entry (16-bit real mode, regparm): AL = interrupt number, DX = offset of
 * the input rm_regs, CX = offset of the output rm_regs or 0; DS = ES = SS =
 * CS = the setup segment, upper halves of ESP and of the pointers clear.
 * Exit: the output record (when given) holds every register, DS, ES, FS, GS
 * and EFLAGS as the interrupt left them; the caller's general registers,
 * FS, GS and EFLAGS are restored, DS and ES are the setup segment.
 *
 * rm_regs is laid out as PUSHAL stores the general registers, followed by
 * GS, FS, ES, DS and EFLAGS, so the record is loaded with POPAL/POP and
 * stored with PUSH/PUSHAL.
 */
    .code16
    .section .text.rm_bios_call, "ax"
    .globl rm_bios_call
    .type rm_bios_call, @function
rm_bios_call:
    /* Patch the INT operand; the short jump makes the processor fetch the
       new byte. */
    cmpb %al, int_operand
    je 1f
    movb %al, int_operand
    jmp 1f
1:
    pushfl
    pushw %fs
    pushw %gs
    pushal

    /* Copy the input record onto the stack, then load it. */
    subw $44, %sp
    movw %dx, %si
    movw %sp, %di
    movw $11, %cx
    rep; movsl
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl

    .byte 0xcd          /* INT imm8 */
int_operand:
    .byte 0x10

    /* The registers as the BIOS left them form a record on the stack. */
    pushfl
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal

    cld
    movzwl %sp, %esp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es

    /* The output pointer is the caller's ECX, saved 44 + 24 bytes up. */
    movw %sp, %bp
    movw 68(%bp), %di
    andw %di, %di
    jz 2f
    movw %sp, %si
    movw $11, %cx
    rep; movsl
2:
    addw $44, %sp
    popal
    popw %gs
    popw %fs
    popfl
    retl
    .size rm_bios_call, . - rm_bios_call

    .section .note.GNU-stack, "", @progbits
