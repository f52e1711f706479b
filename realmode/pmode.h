// The last step of the setup code: into protected mode and on to the
// 32-bit entry.
#pragma once

#include <stdint.h>

extern "C" {
// The setup code's descriptor table: null, null, flat code 0x10, flat data
// 0x18, TSS 0x20.
extern const uint64_t rm_boot_gdt[5];

[[noreturn]] void rm_enter_protected_mode(void);
}
