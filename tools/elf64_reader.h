// Bounds-checked reader of little-endian ELF64 files for the host tools:
// the image tools read executables with it, the module tools and the test
// loader read relocatable objects (module files) with its object layer.
// Every header, segment, section, symbol and string reference is checked
// against the file before use; failures come back as message texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t shentsize;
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
    uint64_t addralign;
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

// ---- Relocatable x86-64 objects (module files and their objects) ----------

// Bytes patched by an x86-64 relocation of this type, 0 for a type the
// module loader does not apply; the type's name ("unsupported" for those).
unsigned elf_reloc_width(uint32_t type);
const char *elf_reloc_name(uint32_t type);
// The name of any x86-64 relocation type (R_X86_64_GOTPCREL), nullptr for a
// number that names none; the label is the name or "type N".
const char *elf_reloc_type_name(uint32_t type);
std::string elf_reloc_label(uint32_t type);

// A RELA section with the section it patches.
struct elf_object_relocs {
    size_t index;  // the SHT_RELA section
    size_t target; // the section it patches
    std::vector<elf_reloc> relas;
};

// A relocatable object as the module tools read it: the parsed file, every
// section name, the one symbol table with its names, and every RELA
// section. Section and symbol index 0 are the null entries.
struct elf_object {
    elf_file file;
    std::vector<std::string> section_names; // by section index
    size_t symtab = 0;                      // 0: none
    std::vector<elf_named_symbol> symbols;  // of symtab, entry 0 included
    std::vector<elf_object_relocs> relocations;
};

// elf_parse with what a relocatable x86-64 object must be besides: type
// ET_REL, machine x86-64, the standard header sizes, section headers with
// section 0 empty, power-of-two alignments, terminated string tables, at
// most one symbol table whose symbols name no common or extended section
// and lie inside their sections, no REL sections, and RELA sections that
// use the symbol table and patch bytes inside a section that has them.
// "" on success, else the reason.
std::string elf_parse_object(std::vector<uint8_t> data, elf_object &out);

// The section's bytes in the file (empty for SHT_NOBITS, index 0 or one
// out of range).
std::span<const uint8_t> elf_section_bytes(const elf_object &f, size_t index);
// Index of the first section of that name, 0 when there is none.
size_t elf_section_index(const elf_object &f, std::string_view name);
// A NUL-terminated string at offset within a section, or false when the
// offset or the terminator lies outside it.
bool elf_section_string(const elf_object &f, size_t index, uint64_t offset, std::string &out);
// How a message names symbol index of a parsed object: by its name; a
// nameless section symbol as "section NAME"; any other nameless one as
// "symbol INDEX".
std::string elf_symbol_label(const elf_object &f, size_t index);
