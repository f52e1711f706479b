/*
 * Stand-in real-mode entry until the setup code exists: it halts. The real
 * `rm_setup_entry` keeps section .setup_entry, which the real-mode linker
 * script places directly after setup_header, where the header's jump lands.
 */
    .code16
    .section .setup_entry, "ax"
    .globl rm_setup_entry
rm_setup_entry:
    cli
1:  hlt
    jmp 1b
