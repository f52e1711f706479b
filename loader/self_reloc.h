// Self-relocation of the position-independent 64-bit image: the link leaves
// R_X86_64_RELATIVE entries (the library's function-pointer tables, pointer
// initialisers of our own) that must hold run-time addresses. They are
// applied for the address the code runs at, remembering the base applied,
// so the routine can run again after the image has moved: each call adds
// the distance from the last applied base.
#pragma once

#include <stdint.h>

struct elf64_rela_entry {
    uint64_t r_offset; // link-time address of the 8-byte field
    uint64_t r_info;   // low 32 bits: relocation type
    int64_t r_addend;
};

constexpr uint32_t R_X86_64_RELATIVE_TYPE = 8;

extern "C" {
// Applies the image's own table for the address it runs at now. Returns 0,
// or -22 when the table holds an entry of another type (left untouched;
// the link check rejects such images, so this means a damaged image).
// Uses no pointer stored in data, so it can run first.
int self_relocate(void);

// The logic behind it, on any table: moves every RELATIVE field in the
// image at `base` from `*applied_base` to `base`, then records `base`.
int apply_relative_relocations(const elf64_rela_entry *begin, const elf64_rela_entry *end,
                               uint64_t base, uint64_t *applied_base);
}
