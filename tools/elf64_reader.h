// Bounds-checked reader of little-endian ELF64 files for the host tools.
// Every header, segment, section, symbol and string reference is checked
// against the file before use; failures come back as message texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t ELF_TYPE_EXEC = 2;
constexpr uint16_t ELF_MACHINE_X86_64 = 62;
constexpr uint32_t ELF_PT_LOAD = 1;
constexpr uint32_t ELF_PF_X = 1;
constexpr uint32_t ELF_SHT_SYMTAB = 2;
constexpr uint32_t ELF_SHT_STRTAB = 3;
constexpr uint32_t ELF_SHT_RELA = 4;
constexpr uint32_t ELF_SHT_NOBITS = 8;
constexpr uint32_t ELF_SHT_REL = 9;
constexpr uint64_t ELF_SHF_ALLOC = 2;
constexpr uint16_t ELF_SHN_UNDEF = 0;
constexpr uint16_t ELF_SHN_LORESERVE = 0xff00;
constexpr uint16_t ELF_SHN_ABS = 0xfff1;
constexpr size_t ELF_HEADER_SIZE = 64;
constexpr size_t ELF_PHDR_SIZE = 56;
constexpr size_t ELF_SHDR_SIZE = 64;
constexpr size_t ELF_SYM_SIZE = 24;

struct elf_header {
    uint16_t type;
    uint16_t machine;
    uint64_t entry;
    uint64_t phoff;
    uint64_t shoff;
    uint16_t phnum;
    uint16_t shnum;
    uint16_t shstrndx;
};

struct elf_segment {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
    uint64_t align;
};

struct elf_section {
    uint32_t name;
    uint32_t type;
    uint64_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint32_t info;
    uint64_t entsize;
};

struct elf_symbol {
    uint32_t name;
    uint8_t info;
    uint16_t shndx;
    uint64_t value;
};

struct elf_reloc {
    uint64_t offset;
    uint32_t type;
    uint32_t sym;
    int64_t addend = 0; // SHT_REL entries have none
};

struct elf_file {
    std::vector<uint8_t> data;
    elf_header hdr{};
    std::vector<elf_segment> segments;
    std::vector<elf_section> sections;
};

// Parses the headers and both tables; "" on success, else the reason.
std::string elf_parse(std::vector<uint8_t> data, elf_file &out);

// NUL-terminated string at offset in the string-table section strtab_index.
std::string elf_string(const elf_file &f, size_t strtab_index, uint32_t offset, std::string &out);

std::string elf_section_name(const elf_file &f, size_t index, std::string &out);

// All symbols of a SHT_SYMTAB section (entry 0 included).
std::string elf_symbols(const elf_file &f, size_t symtab_index, std::vector<elf_symbol> &out);

// All entries of a SHT_RELA or SHT_REL section.
std::string elf_relocs(const elf_file &f, size_t rel_index, std::vector<elf_reloc> &out);

// A symbol with its name read from the string table its symbol table links.
struct elf_named_symbol {
    std::string name;
    elf_symbol sym;
};

// A parsed file with every section name and every symbol read once, through
// the checks above, for the tools that look things up by name.
struct elf_named_file {
    elf_file file;
    std::vector<std::string> section_names; // by section index
    std::vector<elf_named_symbol> symbols;  // of all SHT_SYMTAB sections, in order
};

// elf_parse, then the names; "" on success, else the reason.
std::string elf_parse_named(std::vector<uint8_t> data, elf_named_file &out);

// The first section of that name, or nullptr.
const elf_section *elf_find_section(const elf_named_file &f, const std::string &name);

// The first defined symbol of that name, or nullptr.
const elf_symbol *elf_find_symbol(const elf_named_file &f, const std::string &name);

// Bytes of the allocated image [addr, addr + size): the file bytes of every
// allocated section that has them, zeros elsewhere. Fails when such a
// section reaches outside that range.
std::string elf_load_image(const elf_named_file &f, uint64_t addr, uint64_t size,
                           std::vector<uint8_t> &out);
