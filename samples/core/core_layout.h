// Link-time layout of the sample core, shared by its C++ code, its assembly
// and its (preprocessed) linker script. Plain numbers only.
#ifndef SAMPLE_CORE_LAYOUT_H
#define SAMPLE_CORE_LAYOUT_H

// The core's first byte (physical CORE_LINK_PHYS, 16 MiB) is linked at
// CORE_KERNEL_MAP + CORE_LINK_PHYS.
#include "boot/core_link.h"

// The code begins this far after the first byte; the ELF and program headers
// fill the space before it.
#define CORE_TEXT_OFFSET 0x1000

// Value of the absolute symbol that the inverse relocation site refers to.
#define CORE_ABS_MARK 0x5a000

// isa-debug-exit values: QEMU exits with (value << 1) | 1, so 33 and 35.
#define CORE_EXIT_PASS 0x10
#define CORE_EXIT_FAIL 0x11

#define CORE_STACK_SIZE 0x4000

#endif
