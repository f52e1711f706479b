// The choice between 4-level and 5-level paging on the boot-protocol road,
// and the switch through toggle_trampoline copied into low memory.
#pragma once

#include "boot/boot_params.h"
#include "loader/toggle_trampoline_layout.h"

#include <stdint.h>

constexpr uint64_t SWITCH_AREA_CEILING = 0x9f000;
constexpr uint64_t SWITCH_AREA_FLOOR = 0x20000;
constexpr uint64_t SWITCH_AREA_SIZE = 0x2000;
constexpr uint64_t BDA_BASE_MEMORY_KB = 0x413;
constexpr uint64_t BDA_EBDA_SEGMENT_WORD = 0x40e;
// present, writable, user, accessed, dirty
constexpr uint64_t SWITCH_TOP_ENTRY_FLAGS = 0x67;

extern "C" {
// The code block; TRAMPOLINE_COPY_SIZE bytes from here are the loader's.
extern const unsigned char toggle_trampoline[];
extern uint64_t switch_trampoline_area;

void switch_paging_levels(boot_params *bp, uint64_t table_page);
}

// Step by step:

// Whether the kernel core is to get five levels ("no5lvl" absent and the
// processor has LA57).
bool five_level_paging_wanted();
// Highest end for the borrowed low area.
uint64_t switch_area_ceiling(const boot_params *bp);
// The 8 KiB area below the ceiling, taken from the top of the highest RAM
// entry of the e820 table that has room for it.
uint64_t find_switch_area(const boot_params *bp, uint64_t ceiling);
// Makes the far-jump target of a copy of the block at copy_address absolute.
void patch_trampoline_copy(unsigned char *copy, uint32_t copy_address);
