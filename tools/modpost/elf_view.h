// A checked reading of an ELF64 x86-64 relocatable object (a module file or
// one of its objects). Every header, section, symbol, string and relocation
// index is checked against the file before it is used; the records are
// copied out, so the bytes may lie at any alignment.
#pragma once

#include <elf.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct elf_section {
    Elf64_Shdr hdr;
    std::string name;
};

struct elf_symbol {
    Elf64_Sym sym;
    std::string name;
};

struct elf_rela_section {
    size_t index;  // the SHT_RELA section
    size_t target; // the section it patches
    std::vector<Elf64_Rela> relas;
};

struct elf_view {
    std::span<const uint8_t> file;
    Elf64_Ehdr ehdr;
    std::vector<elf_section> sections;
    size_t symtab = 0; // 0: none
    std::vector<elf_symbol> symbols;
    std::vector<elf_rela_section> relocations;
};

// Bytes patched by a relocation of this type, 0 for a type we do not apply.
unsigned relocation_width(uint32_t type);
const char *relocation_name(uint32_t type);

// 0, or -1 with the reason in error.
int parse_elf_relocatable(std::span<const uint8_t> file, elf_view &out, std::string &error);

// The section's bytes in the file (empty for SHT_NOBITS).
std::span<const uint8_t> section_data(const elf_view &elf, size_t index);
// Index of the section of that name, 0 when there is none.
size_t find_section(const elf_view &elf, std::string_view name);
// A NUL-terminated string at offset within a section, or false when the
// offset or the terminator lies outside it.
bool section_string(const elf_view &elf, size_t index, uint64_t offset, std::string &out);
