/*
 * The start-up code's descriptor table, in initialised data so that it moves
 * with the image and is the table the kernel core is entered with.
 *
 * No code runs here. `_head` writes the table's run-time address into the
 * 32-bit pointer in the null slot and loads it in 32-bit mode; `lm64_start`
 * points `gdt64_ptr` at the table of the image it runs in (first the loaded
 * image, then the moved copy) and loads it in 64-bit mode.
 */
#include "base/startup_layout.h"

    .section .data.startup_gdt, "aw"
    .balign 16
    /* 10-byte operand of a 64-bit LGDT; the base is the distance to the
       table until the start-up code stores the run-time address. */
    .globl gdt64_ptr
gdt64_ptr:
    .word gdt_end - gdt - 1
    .quad gdt - gdt64_ptr
    .balign 16
    .globl gdt
gdt:
    /* Null slot, holding the 6-byte operand of a 32-bit LGDT. */
    .word gdt_end - gdt - 1
    .long 0
    .word 0
    .quad 0x00cf9a000000ffff   /* STARTUP_CODE32_SEL: 32-bit code, 0-4 GiB */
    .quad 0x00af9a000000ffff   /* STARTUP_CODE64_SEL: 64-bit code */
    .quad 0x00cf92000000ffff   /* STARTUP_DATA_SEL: writable data, 0-4 GiB */
    .quad 0x0080890000000000   /* STARTUP_TSS_SEL: task state, base 0, limit 0 */
    .quad 0                    /* (its upper half in 64-bit mode) */
gdt_end:

    .if gdt_end - gdt - 1 != STARTUP_GDT_LIMIT
    .error "the start-up GDT must hold six descriptors"
    .endif
