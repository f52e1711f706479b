// Minimal reader of 64-bit little-endian ELF files: sections, symbols and
// RELA entries, as the image tools need them. Parsing never reads outside
// the buffer; a malformed file yields an error text.
#pragma once

#include "tools/file_io.h"

#include <elf.h>
#include <optional>
#include <string>
#include <vector>

struct elf_section {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entsize;
};

struct elf_symbol {
    std::string name;
    uint64_t value;
    uint64_t size;
    uint16_t shndx;
    uint8_t bind;
    uint8_t type;
};

struct elf_rela {
    uint64_t offset;
    uint32_t type;
    uint32_t sym;
    int64_t addend;
};

struct elf_file {
    byte_buffer bytes;
    uint16_t type = 0;
    uint16_t machine = 0;
    std::vector<elf_section> sections;
    std::vector<elf_symbol> symbols; // from .symtab

    const elf_section *section(const std::string &name) const;
    const elf_symbol *symbol(const std::string &name) const;
    // The RELA entries of one SHT_RELA section.
    std::vector<elf_rela> relocations(const elf_section &s) const;
    // Bytes of the allocated image [addr, addr + size): PROGBITS contents,
    // zeros elsewhere. False when a PROGBITS section reaches beyond it.
    bool load_image(uint64_t addr, uint64_t size, byte_buffer &out, std::string &error) const;
};

// Parses an ELF64 x86-64 file; on failure returns nullopt and sets `error`.
std::optional<elf_file> parse_elf64(byte_buffer bytes, std::string &error);
