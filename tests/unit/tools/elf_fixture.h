// Builds small kernel-core ELF files for the tool tests. Layout: headers,
// .text at file 0x1000 (physical 0x1001000), .data at 0x2000, .bss after it;
// .text carries .rela.text, a non-loaded .debug_info carries its own (both
// empty section headers when the core has no relocation sections).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/elf64_reader.h"

constexpr uint64_t FIX_TEXT_VADDR = 0xffffffff81001000ull;
constexpr uint64_t FIX_DATA_VADDR = 0xffffffff81002000ull;
constexpr uint64_t FIX_BSS_VADDR = 0xffffffff81003000ull;

// Symbol indexes in the fixture's symbol table.
enum : uint32_t {
    FIX_SYM_NULL = 0,
    FIX_SYM_TEXT = 1,
    FIX_SYM_ANCHOR = 2,
    FIX_SYM_ABS = 3,
    FIX_SYM_UNDEF = 4,
    FIX_SYM_COUNT = 5
};

// Section indexes.
enum : uint32_t {
    FIX_SEC_TEXT = 1,
    FIX_SEC_DATA = 2,
    FIX_SEC_BSS = 3,
    FIX_SEC_DEBUG = 4,
    FIX_SEC_RELA_TEXT = 5,
    FIX_SEC_RELA_DEBUG = 6,
    FIX_SEC_SYMTAB = 7,
    FIX_SEC_STRTAB = 8,
    FIX_SEC_SHSTRTAB = 9
};

struct fixture_options {
    std::vector<elf_segment> segments = default_segments();
    std::vector<elf_reloc> text_relocs;
    std::vector<elf_reloc> debug_relocs;
    uint64_t entry = 0x1001000;
    uint16_t type = ELF_TYPE_EXEC;
    uint16_t machine = ELF_MACHINE_X86_64;
    bool relocation_sections = true;        // false: as linked without --emit-relocs
    uint32_t text_rela_info = FIX_SEC_TEXT; // the section .rela.text applies to

    static std::vector<elf_segment> default_segments();
};

std::vector<uint8_t> make_core_elf(const fixture_options &o);

// Offsets inside the built file, for tests that damage it.
constexpr uint64_t FIX_PHOFF = 64;
uint64_t fixture_shoff(const fixture_options &o);
