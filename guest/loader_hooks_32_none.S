/*
 * The 32-bit start-up hooks declared in guest/loader_hooks.h.
 *   in:  32-bit flat protected mode, paging off, a usable stack.
 *   out: every register but EAX as on entry; cbit_position_32 returns 0.
 */
    .text
    .code32
    .globl load_idt_32, cbit_position_32, check_cbit_32
load_idt_32:
check_cbit_32:
    ret

cbit_position_32:
    xorl %eax, %eax
    ret
