// Five-level paging under UEFI: the trampoline area is made below 4 GiB while
// the firmware still allocates, and the paging level is switched through it
// after ExitBootServices.
#pragma once

#include <stdint.h>

// Two pages: the trampoline code, then the new top-level table.
constexpr uint64_t TRAMPOLINE_AREA_SIZE = 0x2000;
constexpr uint64_t TRAMPOLINE_AREA_MAX = 0xffffffff;
constexpr unsigned char TRAMPOLINE_FILL = 0x90;
constexpr uint16_t PAGING_SWITCH_GDT_LIMIT = 0x17;

extern "C" {
// The area's address; 0 when none was made.
extern uint64_t trampoline_copy;
// Null, then the selectors the trampoline uses: 0x08 flat 32-bit code,
// 0x10 64-bit code.
extern const uint64_t paging_switch_gdt[3];
}

// CPUID says the processor can run five-level paging.
bool cpu_supports_la57();
