/*
 * Stand-in kernel core for the stand-in payload: a little code, a block of
 * varied initialised data (so the compressed frame has real work in it) and
 * zero-initialised data, linked like a core at physical 16 MiB.
 */
    .text
    .globl standin_core_entry
standin_core_entry:
    cli
1:  hlt
    jmp 1b

    .data
    .balign 64
    .set seed, 0x2545f491
    .rept 0x10000
    .set seed, (seed * 1103515245 + 12345) & 0xffffffff
    .long seed >> 7
    .endr

    .bss
    .balign 4096
    .skip 0x100000
