// self_relocate() on the image's own table, found through the linker
// script's symbols; the logic is in self_reloc.cpp.
#include "image/image_layout.h"
#include "loader/self_reloc.h"

extern "C" {
extern __attribute__((visibility("hidden"))) const elf64_rela_entry __rela_dyn_start[];
extern __attribute__((visibility("hidden"))) const elf64_rela_entry __rela_dyn_end[];

// Link base 0 at first: the linker stored each field's addend in it. Kept
// in initialised data, so that it moves with the image and is not cleared.
__attribute__((section(".data.self_reloc"))) uint64_t self_reloc_applied_base = 0;

int self_relocate(void) {
    // The PC-relative address of _head (link address 0) is the run-time base.
    uint64_t base = reinterpret_cast<uint64_t>(_head);
    if (base == self_reloc_applied_base)
        return 0;
    return apply_relative_relocations(__rela_dyn_start, __rela_dyn_end, base,
                                      &self_reloc_applied_base);
}
}
