#include "loader/self_reloc.h"

#include "image/image_layout.h"

extern "C" {
extern __attribute__((visibility("hidden"))) const elf64_rela_entry __rela_dyn_start[];
extern __attribute__((visibility("hidden"))) const elf64_rela_entry __rela_dyn_end[];

// Link base 0 at first: the linker stored each field's addend in it. Kept
// in initialised data, so that it moves with the image and is not cleared.
__attribute__((section(".data.self_reloc"))) uint64_t self_reloc_applied_base = 0;

int apply_relative_relocations(const elf64_rela_entry *begin, const elf64_rela_entry *end,
                               uint64_t base, uint64_t *applied_base) {
    int result = 0;
    const uint64_t delta = base - *applied_base;
    for (const elf64_rela_entry *r = begin; r < end; r++) {
        if (static_cast<uint32_t>(r->r_info) != R_X86_64_RELATIVE_TYPE) {
            result = -22;
            continue;
        }
        *reinterpret_cast<uint64_t *>(base + r->r_offset) += delta;
    }
    *applied_base = base;
    return result;
}

int self_relocate(void) {
    // The PC-relative address of _head (link address 0) is the run-time base.
    uint64_t base = reinterpret_cast<uint64_t>(_head);
    if (base == self_reloc_applied_base)
        return 0;
    return apply_relative_relocations(__rela_dyn_start, __rela_dyn_end, base,
                                      &self_reloc_applied_base);
}
}
