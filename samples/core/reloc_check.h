// Where the core runs and which virtual offset each relocation site implies.
#pragma once

#include <stdint.h>

struct reloc_view {
    uint64_t load_phys;            // run-time physical address of the first byte
    uint64_t virt_offset_64;       // from the 64-bit site
    uint64_t virt_offset_32s;      // from the sign-extended 32-bit data site
    uint64_t virt_offset_32s_insn; // from the instruction immediate
    uint64_t virt_offset_inv;      // from the inverse (PC-relative) site
};

reloc_view inspect_relocations();
