#include "tools/elf64_reader.h"

#include <cstring>

namespace {
template <typename T> T get(const std::vector<uint8_t> &d, uint64_t at) {
    T v{};
    std::memcpy(&v, d.data() + at, sizeof(T));
    return v; // the host is little-endian, like the files
}

// True when [offset, offset + count * size) lies inside a file of file_size.
bool fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t file_size) {
    if (size && count > (UINT64_MAX / size))
        return false;
    const uint64_t len = count * size;
    return offset <= file_size && len <= file_size - offset;
}

std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}
} // namespace

std::string elf_parse(std::vector<uint8_t> data, elf_file &out) {
    out = elf_file{};
    const uint64_t size = data.size();
    if (size < ELF_HEADER_SIZE)
        return "file too small for an ELF header";
    if (std::memcmp(data.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        return "not an ELF file (bad magic)";
    if (data[4] != 2)
        return "not an ELF64 file";
    if (data[5] != 1)
        return "not a little-endian ELF file";
    if (data[6] != 1)
        return "unknown ELF version";
    elf_header &h = out.hdr;
    h.type = get<uint16_t>(data, 0x10);
    h.machine = get<uint16_t>(data, 0x12);
    h.entry = get<uint64_t>(data, 0x18);
    h.phoff = get<uint64_t>(data, 0x20);
    h.shoff = get<uint64_t>(data, 0x28);
    const uint16_t phentsize = get<uint16_t>(data, 0x36);
    h.phnum = get<uint16_t>(data, 0x38);
    const uint16_t shentsize = get<uint16_t>(data, 0x3a);
    h.shnum = get<uint16_t>(data, 0x3c);
    h.shstrndx = get<uint16_t>(data, 0x3e);

    if (h.phnum) {
        if (phentsize != ELF_PHDR_SIZE)
            return "program header entry size is not 56";
        if (!fits(h.phoff, h.phnum, ELF_PHDR_SIZE, size))
            return "program header table lies outside the file";
    }
    for (unsigned i = 0; i < h.phnum; i++) {
        const uint64_t at = h.phoff + i * ELF_PHDR_SIZE;
        elf_segment s{get<uint32_t>(data, at),        get<uint32_t>(data, at + 4),
                      get<uint64_t>(data, at + 8),    get<uint64_t>(data, at + 0x10),
                      get<uint64_t>(data, at + 0x18), get<uint64_t>(data, at + 0x20),
                      get<uint64_t>(data, at + 0x28), get<uint64_t>(data, at + 0x30)};
        if (!fits(s.offset, 1, s.filesz, size))
            return "segment " + std::to_string(i) + " lies outside the file";
        if (s.filesz > s.memsz)
            return "segment " + std::to_string(i) + " has more file bytes than memory bytes";
        out.segments.push_back(s);
    }

    if (h.shnum) {
        if (shentsize != ELF_SHDR_SIZE)
            return "section header entry size is not 64";
        if (!fits(h.shoff, h.shnum, ELF_SHDR_SIZE, size))
            return "section header table lies outside the file";
        if (h.shstrndx >= h.shnum)
            return "section name table index out of range";
    }
    for (unsigned i = 0; i < h.shnum; i++) {
        const uint64_t at = h.shoff + i * ELF_SHDR_SIZE;
        elf_section s{get<uint32_t>(data, at),        get<uint32_t>(data, at + 4),
                      get<uint64_t>(data, at + 8),    get<uint64_t>(data, at + 0x10),
                      get<uint64_t>(data, at + 0x18), get<uint64_t>(data, at + 0x20),
                      get<uint32_t>(data, at + 0x28), get<uint32_t>(data, at + 0x2c),
                      get<uint64_t>(data, at + 0x38)};
        if (s.type != ELF_SHT_NOBITS && !fits(s.offset, 1, s.size, size))
            return "section " + std::to_string(i) + " lies outside the file";
        out.sections.push_back(s);
    }
    out.data = std::move(data);
    return "";
}

std::string elf_string(const elf_file &f, size_t strtab_index, uint32_t offset, std::string &out) {
    if (strtab_index >= f.sections.size())
        return "string table index " + std::to_string(strtab_index) + " out of range";
    const elf_section &s = f.sections[strtab_index];
    if (s.type != ELF_SHT_STRTAB)
        return "section " + std::to_string(strtab_index) + " is not a string table";
    if (offset >= s.size)
        return "string offset " + hex(offset) + " outside its table";
    const char *p = reinterpret_cast<const char *>(f.data.data() + s.offset + offset);
    const size_t room = s.size - offset;
    const size_t len = strnlen(p, room);
    if (len == room)
        return "string at " + hex(offset) + " is not terminated inside its table";
    out.assign(p, len);
    return "";
}

std::string elf_section_name(const elf_file &f, size_t index, std::string &out) {
    if (index >= f.sections.size())
        return "section index " + std::to_string(index) + " out of range";
    return elf_string(f, f.hdr.shstrndx, f.sections[index].name, out);
}

std::string elf_symbols(const elf_file &f, size_t symtab_index, std::vector<elf_symbol> &out) {
    out.clear();
    if (symtab_index >= f.sections.size())
        return "symbol table index " + std::to_string(symtab_index) + " out of range";
    const elf_section &s = f.sections[symtab_index];
    if (s.type != ELF_SHT_SYMTAB)
        return "section " + std::to_string(symtab_index) + " is not a symbol table";
    if (s.entsize != ELF_SYM_SIZE || s.size % ELF_SYM_SIZE)
        return "symbol table has a bad entry size";
    for (uint64_t at = s.offset; at < s.offset + s.size; at += ELF_SYM_SIZE) {
        elf_symbol sym{get<uint32_t>(f.data, at), f.data[at + 4], get<uint16_t>(f.data, at + 6),
                       get<uint64_t>(f.data, at + 8)};
        if (sym.shndx != ELF_SHN_UNDEF && sym.shndx < ELF_SHN_LORESERVE &&
            sym.shndx >= f.sections.size())
            return "symbol " + std::to_string(out.size()) + " refers to a section out of range";
        out.push_back(sym);
    }
    return "";
}

std::string elf_relocs(const elf_file &f, size_t rel_index, std::vector<elf_reloc> &out) {
    out.clear();
    if (rel_index >= f.sections.size())
        return "relocation section index " + std::to_string(rel_index) + " out of range";
    const elf_section &s = f.sections[rel_index];
    const uint64_t entsize = s.type == ELF_SHT_RELA ? 24 : s.type == ELF_SHT_REL ? 16 : 0;
    if (!entsize)
        return "section " + std::to_string(rel_index) + " is not a relocation section";
    if (s.entsize != entsize || s.size % entsize)
        return "relocation section " + std::to_string(rel_index) + " has a bad entry size";
    for (uint64_t at = s.offset; at < s.offset + s.size; at += entsize) {
        const uint64_t info = get<uint64_t>(f.data, at + 8);
        const int64_t addend = s.type == ELF_SHT_RELA ? get<int64_t>(f.data, at + 16) : 0;
        out.push_back({get<uint64_t>(f.data, at), static_cast<uint32_t>(info),
                       static_cast<uint32_t>(info >> 32), addend});
    }
    return "";
}

std::string elf_parse_named(std::vector<uint8_t> data, elf_named_file &out) {
    out = elf_named_file{};
    std::string err = elf_parse(std::move(data), out.file);
    if (!err.empty())
        return err;
    const elf_file &f = out.file;
    out.section_names.resize(f.sections.size());
    for (size_t i = 0; i < f.sections.size(); i++)
        if (!(err = elf_section_name(f, i, out.section_names[i])).empty())
            return "name of section " + std::to_string(i) + ": " + err;
    for (size_t i = 0; i < f.sections.size(); i++) {
        if (f.sections[i].type != ELF_SHT_SYMTAB)
            continue;
        std::vector<elf_symbol> syms;
        if (!(err = elf_symbols(f, i, syms)).empty())
            return err;
        for (size_t j = 0; j < syms.size(); j++) {
            elf_named_symbol n{{}, syms[j]};
            if (!(err = elf_string(f, f.sections[i].link, syms[j].name, n.name)).empty())
                return "name of symbol " + std::to_string(j) + " in section " + std::to_string(i) +
                       ": " + err;
            out.symbols.push_back(std::move(n));
        }
    }
    return "";
}

const elf_section *elf_find_section(const elf_named_file &f, const std::string &name) {
    for (size_t i = 0; i < f.section_names.size(); i++)
        if (f.section_names[i] == name)
            return &f.file.sections[i];
    return nullptr;
}

const elf_symbol *elf_find_symbol(const elf_named_file &f, const std::string &name) {
    for (const elf_named_symbol &s : f.symbols)
        if (s.name == name && s.sym.shndx != ELF_SHN_UNDEF)
            return &s.sym;
    return nullptr;
}

std::string elf_load_image(const elf_named_file &f, uint64_t addr, uint64_t size,
                           std::vector<uint8_t> &out) {
    out.assign(size, 0);
    for (size_t i = 0; i < f.file.sections.size(); i++) {
        const elf_section &s = f.file.sections[i];
        if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS || s.size == 0)
            continue;
        if (s.addr < addr || s.addr - addr > size || s.size > size - (s.addr - addr))
            return "section " + f.section_names[i] + " lies outside the file image";
        std::memcpy(out.data() + (s.addr - addr), f.file.data.data() + s.offset, s.size);
    }
    return "";
}
