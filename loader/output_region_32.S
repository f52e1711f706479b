/*
 * output_region_is_ram_32: output_region_is_ram (base/output_region.cpp)
 * built for 32-bit code, for _head, which must ask before it builds its
 * page tables in the output region and before any 64-bit code can run.
 * The bytes are the function itself, whole (loader/CMakeLists.txt makes
 * them and checks that they need nothing else).
 *
 * Entry (32-bit flat protected mode, the C calling convention): on the
 * stack the record's address, then the output address as two 32-bit
 * halves, low first. Exit: AL = 1 when the region is RAM or the record has
 * no e820 table, 0 when not; EBX, ESI, EDI, EBP and ESP preserved.
 */
    .text
    .code32
    .globl output_region_is_ram_32
    .type output_region_is_ram_32, @function
output_region_is_ram_32:
    .incbin "output_region_32.bin"
    .size output_region_is_ram_32, . - output_region_is_ram_32

    .section .note.GNU-stack, "", @progbits
