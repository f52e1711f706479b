/*
 * Sizes of the kernel core fixed when the payload was built, kept in
 * read-only data for the code that needs them as memory operands and for
 * the image checker, which finds them after payload_sizes.
 */
#include "payload_info.h"

    .section .rodata.build_constants, "a"
    .balign 8
    .globl kernel_core_mem_size, kernel_core_text_size, kernel_core_reloc_bound
kernel_core_mem_size:       /* first byte to the end of the last zero-initialised region */
    .quad CORE_MEM_SIZE
kernel_core_text_size:      /* code area, for the stub's memory protection */
    .quad CORE_TEXT_SIZE
kernel_core_reloc_bound:    /* first byte to the start of zero-initialised data */
    .quad CORE_RELOC_BOUND
