/* The NUL-terminated release text that setup_header.kernel_version points at. */
#include "image/kernel_release.h"

    .section .rodata.kernel_release, "a"
    .globl kernel_release
kernel_release:
    .asciz KERNEL_RELEASE_TEXT
