/*
 * `kernel_info`: the record that boot loaders find through
 * setup_header.kernel_info_offset. No code of the image reads it. The linker
 * script places payload_sizes and the build constants right after it.
 */
#include "image/asm_constants.h"

    .section .rodata.kernel_info, "a"
    .balign 4
    .globl kernel_info
kernel_info:
    .long KERNEL_INFO_MAGIC
    .long KERNEL_INFO_SIZE              /* size of the fixed part */
    .long KERNEL_INFO_SIZE              /* total size: no variable data */
    .long KERNEL_INFO_SETUP_TYPE_MAX    /* highest setup_data kind, indirect flag */
