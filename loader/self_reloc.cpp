// Applies the image's R_X86_64_RELATIVE entries for the address it runs at.
#include "loader/self_reloc.h"

extern "C" {

int apply_relative_relocations(const elf64_rela_entry *begin, const elf64_rela_entry *end,
                               uint64_t base, uint64_t *applied_base) {
    int result = 0;
    // Unsigned wraparound covers a move downwards: from 0x200000 to 0x100000 the delta is 2^64 -
    // 0x100000, and adding it lowers each field by 0x100000.
    const uint64_t delta = base - *applied_base;
    for (const elf64_rela_entry *r = begin; r < end; r++) {
        if (static_cast<uint32_t>(r->r_info) != R_X86_64_RELATIVE_TYPE) {
            // The walk goes on, so the RELATIVE fields still match the base recorded below.
            result = -22;
            continue;
        }
        *reinterpret_cast<uint64_t *>(base + r->r_offset) += delta;
    }
    *applied_base = base;
    return result;
}
}
