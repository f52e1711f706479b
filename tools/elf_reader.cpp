/*
 * Turns the bytes of an ELF64 file into section and symbol lists and answers lookups on them.
 * parse_elf64 takes over the buffer, checks the section header table and the extent of each
 * section that has file bytes, then fills in names and symbols. The elf_file methods work on that
 * result. relocations and load_image copy from the buffer at a section's offset without testing it
 * again, so they depend on the parse having succeeded and on the sections and bytes being
 * unchanged since.
 */
#include "tools/elf_reader.h"

#include <cstring>

namespace {

// Comparing len with the room left after off avoids the sum off + len, which could wrap. With
// total 100, off 90 and len 20, 20 exceeds the remaining 10 and the range is refused.
bool in_range(size_t total, uint64_t off, uint64_t len) {
    return off <= total && len <= total - off;
}

// A bad offset or table gives an empty string, so a broken name does not fail the parse. strnlen
// stops at the table's end, which cuts an unterminated last string there.
std::string string_at(const byte_buffer &b, const elf_section &strtab, uint32_t off) {
    if (off >= strtab.size || !in_range(b.size(), strtab.offset, strtab.size))
        return {};
    const char *p = reinterpret_cast<const char *>(b.data() + strtab.offset + off);
    return std::string(p, strnlen(p, strtab.size - off));
}

} // namespace

std::optional<elf_file> parse_elf64(byte_buffer bytes, std::string &error) {
    elf_file f;
    f.bytes = std::move(bytes);
    const byte_buffer &b = f.bytes;
    if (b.size() < sizeof(Elf64_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0 ||
        b[EI_CLASS] != ELFCLASS64 || b[EI_DATA] != ELFDATA2LSB) {
        error = "not a little-endian ELF64 file";
        return std::nullopt;
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    f.type = eh.e_type;
    f.machine = eh.e_machine;
    // With e_shnum 0 the last test fails for every e_shstrndx, so a file without sections is
    // refused and the name table index used below is valid.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        !in_range(b.size(), eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)) ||
        eh.e_shstrndx >= eh.e_shnum) {
        error = "bad section header table";
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> raw(eh.e_shnum);
    std::memcpy(raw.data(), b.data() + eh.e_shoff, raw.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &s : raw)
        f.sections.push_back({{},
                              s.sh_type,
                              s.sh_flags,
                              s.sh_addr,
                              s.sh_offset,
                              s.sh_size,
                              s.sh_link,
                              s.sh_entsize});
    for (elf_section &s : f.sections) {
        // SHT_NOBITS sections occupy no file bytes, so their size may exceed the file.
        if (s.type != SHT_NOBITS && !in_range(b.size(), s.offset, s.size)) {
            error = "section contents outside the file";
            return std::nullopt;
        }
    }
    const elf_section shstr = f.sections[eh.e_shstrndx];
    for (size_t i = 0; i < raw.size(); i++)
        f.sections[i].name = string_at(b, shstr, raw[i].sh_name);

    for (const elf_section &s : f.sections) {
        if (s.type != SHT_SYMTAB)
            continue;
        if (s.link >= f.sections.size() || s.entsize != sizeof(Elf64_Sym)) {
            error = "bad symbol table";
            return std::nullopt;
        }
        const elf_section &strtab = f.sections[s.link];
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, b.data() + s.offset + off, sizeof sym);
            f.symbols.push_back({string_at(b, strtab, sym.st_name), sym.st_value, sym.st_size,
                                 sym.st_shndx, uint8_t(ELF64_ST_BIND(sym.st_info)),
                                 uint8_t(ELF64_ST_TYPE(sym.st_info))});
        }
    }
    return f;
}

const elf_section *elf_file::section(const std::string &name) const {
    for (const elf_section &s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const elf_symbol *elf_file::symbol(const std::string &name) const {
    // An undefined entry is only a reference to the name, so the search goes on to a definition.
    for (const elf_symbol &s : symbols)
        if (s.name == name && s.shndx != SHN_UNDEF)
            return &s;
    return nullptr;
}

std::vector<elf_rela> elf_file::relocations(const elf_section &s) const {
    std::vector<elf_rela> out;
    if (s.type != SHT_RELA)
        return out;
    for (uint64_t off = 0; off + sizeof(Elf64_Rela) <= s.size; off += sizeof(Elf64_Rela)) {
        Elf64_Rela r;
        std::memcpy(&r, bytes.data() + s.offset + off, sizeof r);
        out.push_back({r.r_offset, uint32_t(ELF64_R_TYPE(r.r_info)),
                       uint32_t(ELF64_R_SYM(r.r_info)), r.r_addend});
    }
    return out;
}

bool elf_file::load_image(uint64_t addr, uint64_t size, byte_buffer &out,
                          std::string &error) const {
    out.assign(size, 0);
    for (const elf_section &s : sections) {
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || s.size == 0)
            continue;
        // Each subtraction relies on the test before it, so none can wrap. For an image at 0x1000
        // of size 0x100, a section at 0x10c0 with 0x50 bytes fails, as only 0x40 remain.
        if (s.addr < addr || s.addr - addr > size || s.size > size - (s.addr - addr)) {
            error = "section " + s.name + " lies outside the file image";
            return false;
        }
        std::memcpy(out.data() + (s.addr - addr), bytes.data() + s.offset, s.size);
    }
    return true;
}
