/*
 * Turns the raw bytes of an object file into an elf_view, refusing the file at the first
 * inconsistency. The parser works in passes that build on each other: file header, section
 * headers, section extents, section names, the symbol table, and last the relocations, which need
 * the symbols. The lookups at the end read sections through offsets the parser has already
 * bounded, so they expect a view from a successful parse. The view keeps only a span of the file,
 * so the caller's bytes must outlive it.
 */
#include "tools/modpost/elf_view.h"

#include <cstring>

namespace {

// Compares by subtraction because offset + size could wrap. With offset 10, size 2^64-1 and limit
// 100 the sum would wrap to 9 and look valid, while 100 - 10 = 90 is smaller than size and the
// range is refused. The first test keeps the subtraction from going below zero.
bool range_ok(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

// Looks for the terminator only between offset and the end of the table, so an unterminated string
// gives false instead of a read past the table. An empty table fails even for offset 0. out is
// left unchanged on failure.
bool string_at(std::span<const uint8_t> table, uint64_t offset, std::string &out) {
    if (offset >= table.size())
        return false;
    const uint8_t *start = table.data() + offset;
    const void *nul = std::memchr(start, 0, table.size() - offset);
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char *>(start), static_cast<const uint8_t *>(nul) - start);
    return true;
}

// Gives "section 5 (.text)", or just "section 5" while the name is empty, so it can also be used
// before names are read.
std::string section_label(const elf_view &elf, size_t index) {
    std::string s = "section " + std::to_string(index);
    if (index < elf.sections.size() && !elf.sections[index].name.empty())
        s += " (" + elf.sections[index].name + ")";
    return s;
}

int fail(std::string &error, std::string text) {
    error = std::move(text);
    return -1;
}

} // namespace

// The parser uses this width to bound each patch. A new type needs an entry here and in
// relocation_name; one that is missing here is checked for a single byte only.
unsigned relocation_width(uint32_t type) {
    switch (type) {
    case R_X86_64_64:
        return 8;
    case R_X86_64_32:
    case R_X86_64_32S:
    case R_X86_64_PC32:
    case R_X86_64_PLT32:
        return 4;
    default:
        return 0;
    }
}

const char *relocation_name(uint32_t type) {
    switch (type) {
    case R_X86_64_64:
        return "R_X86_64_64";
    case R_X86_64_32:
        return "R_X86_64_32";
    case R_X86_64_32S:
        return "R_X86_64_32S";
    case R_X86_64_PC32:
        return "R_X86_64_PC32";
    case R_X86_64_PLT32:
        return "R_X86_64_PLT32";
    default:
        return "unsupported";
    }
}

// Returns at the first failure and leaves out partly filled, so its contents count only after a
// return of 0.
int parse_elf_relocatable(std::span<const uint8_t> file, elf_view &out, std::string &error) {
    out = elf_view{};
    out.file = file;
    if (file.size() < sizeof(Elf64_Ehdr))
        return fail(error, "file too short for an ELF header");
    std::memcpy(&out.ehdr, file.data(), sizeof(Elf64_Ehdr));
    // Refers into out, so the header must not be overwritten while parsing goes on.
    const Elf64_Ehdr &eh = out.ehdr;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return fail(error, "not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_ident[EI_VERSION] != EV_CURRENT)
        return fail(error, "not a little-endian ELF64 file");
    if (eh.e_type != ET_REL)
        return fail(error, "not a relocatable object");
    if (eh.e_machine != EM_X86_64)
        return fail(error, "not an x86-64 object");
    if (eh.e_ehsize != sizeof(Elf64_Ehdr))
        return fail(error, "bad ELF header size");
    if (eh.e_shentsize != sizeof(Elf64_Shdr))
        return fail(error, "bad section header size");
    // ELF also uses a count of 0 to say that the real count is stored in section 0. That extended
    // form is refused here along with files that have no sections.
    if (eh.e_shnum == 0 || eh.e_shoff == 0)
        return fail(error, "no section headers");
    // e_shnum has 16 bits, so the product is at most 65535 * 64 and cannot overflow.
    if (!range_ok(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), file.size()))
        return fail(error, "section headers lie outside the file");
    if (eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum)
        return fail(error, "section name table index out of range");

    out.sections.resize(eh.e_shnum);
    for (size_t i = 0; i < eh.e_shnum; ++i)
        std::memcpy(&out.sections[i].hdr, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr),
                    sizeof(Elf64_Shdr));
    // Section 0 is the reserved null entry. The rest of the code relies on that, using index 0 for
    // "none" and starting its loops at 1.
    if (out.sections[0].hdr.sh_type != SHT_NULL)
        return fail(error, "section 0 is not empty");

    // Extent of every section first, so that tables can be read afterwards.
    for (size_t i = 1; i < out.sections.size(); ++i) {
        const Elf64_Shdr &sh = out.sections[i].hdr;
        // SHT_NOBITS sections such as .bss take up no bytes in the file, so their offset and size
        // say nothing about its extent.
        if (sh.sh_type != SHT_NOBITS && !range_ok(sh.sh_offset, sh.sh_size, file.size()))
            return fail(error, "section " + std::to_string(i) + " lies outside the file");
        // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8
        // and is refused. Both 0 and 1 mean no constraint.
        if (sh.sh_addralign > 1 && (sh.sh_addralign & (sh.sh_addralign - 1)) != 0)
            return fail(error, "section " + std::to_string(i) + " has a bad alignment");
        // Indexing the last byte relies on the extent check above, and the size test keeps an
        // empty table from giving an index of -1.
        if (sh.sh_type == SHT_STRTAB && sh.sh_size > 0 && file[sh.sh_offset + sh.sh_size - 1] != 0)
            return fail(error, "string table " + std::to_string(i) + " is not terminated");
    }
    const Elf64_Shdr &shstr = out.sections[eh.e_shstrndx].hdr;
    if (shstr.sh_type != SHT_STRTAB)
        return fail(error, "section name table is not a string table");
    auto shstr_data = section_data(out, eh.e_shstrndx);
    for (size_t i = 1; i < out.sections.size(); ++i)
        if (!string_at(shstr_data, out.sections[i].hdr.sh_name, out.sections[i].name))
            return fail(error, "section " + std::to_string(i) + " name index out of range");

    for (size_t i = 1; i < out.sections.size(); ++i) {
        const Elf64_Shdr &sh = out.sections[i].hdr;
        // The x86-64 ABI uses RELA records, which carry their addend. Skipping a REL section
        // silently would leave its patches out of the view.
        if (sh.sh_type == SHT_REL)
            return fail(error, section_label(out, i) + ": REL relocations are not used on x86-64");
        if (sh.sh_type != SHT_SYMTAB)
            continue;
        if (out.symtab != 0)
            return fail(error, "more than one symbol table");
        out.symtab = i;
        if (sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_size % sizeof(Elf64_Sym) != 0)
            return fail(error, "symbol table has a bad entry size");
        if (sh.sh_link == 0 || sh.sh_link >= out.sections.size() ||
            out.sections[sh.sh_link].hdr.sh_type != SHT_STRTAB)
            return fail(error, "symbol table's string table index out of range");
        size_t count = sh.sh_size / sizeof(Elf64_Sym);
        // sh_info is the index of the first non-local symbol. It may equal count, as when all 5
        // symbols are local and sh_info is 5.
        if (sh.sh_info > count)
            return fail(error, "symbol table's first global out of range");
        auto strtab = section_data(out, sh.sh_link);
        out.symbols.resize(count);
        for (size_t s = 0; s < count; ++s) {
            elf_symbol &sym = out.symbols[s];
            std::memcpy(&sym.sym, file.data() + sh.sh_offset + s * sizeof(Elf64_Sym),
                        sizeof(Elf64_Sym));
            if (!string_at(strtab, sym.sym.st_name, sym.name))
                return fail(error, "symbol " + std::to_string(s) + " name index out of range");
            uint16_t shndx = sym.sym.st_shndx;
            // SHN_COMMON and SHN_XINDEX are reserved markers, not section indexes, so they are
            // dealt with before the value is compared with the section count.
            if (shndx == SHN_COMMON)
                return fail(error, "symbol " + sym.name + " is a common symbol");
            if (shndx == SHN_XINDEX)
                return fail(error, "symbol " + sym.name + " uses extended section indexes");
            if (shndx != SHN_UNDEF && shndx != SHN_ABS) {
                if (shndx >= out.sections.size())
                    return fail(error, "symbol " + sym.name + " section index out of range");
                // In a relocatable object st_value is an offset into the section. An offset equal
                // to the size is allowed, since a label may mark the section's end.
                if (sym.sym.st_value > out.sections[shndx].hdr.sh_size)
                    return fail(error, "symbol " + sym.name + " lies outside its section");
            }
        }
    }

    // A separate pass, because a relocation section may come before the symbol table in the header
    // order and its entries are checked against the symbol count.
    for (size_t i = 1; i < out.sections.size(); ++i) {
        const Elf64_Shdr &sh = out.sections[i].hdr;
        if (sh.sh_type != SHT_RELA)
            continue;
        std::string label = section_label(out, i);
        if (sh.sh_entsize != sizeof(Elf64_Rela) || sh.sh_size % sizeof(Elf64_Rela) != 0)
            return fail(error, label + " has a bad entry size");
        if (out.symtab == 0 || sh.sh_link != out.symtab)
            return fail(error, label + " does not use the symbol table");
        if (sh.sh_info == 0 || sh.sh_info >= out.sections.size())
            return fail(error, label + " patches a section out of range");
        const Elf64_Shdr &target = out.sections[sh.sh_info].hdr;
        // A relocation rewrites bytes of its target. SHT_NOBITS has none in the file, and the
        // tables listed here have already been read as they stand.
        if (target.sh_type == SHT_NOBITS || target.sh_type == SHT_RELA ||
            target.sh_type == SHT_SYMTAB || target.sh_type == SHT_STRTAB)
            return fail(error, label + " patches a section without patchable bytes");
        elf_rela_section rs{i, sh.sh_info, {}};
        size_t count = sh.sh_size / sizeof(Elf64_Rela);
        rs.relas.resize(count);
        for (size_t r = 0; r < count; ++r) {
            Elf64_Rela &rela = rs.relas[r];
            std::memcpy(&rela, file.data() + sh.sh_offset + r * sizeof(Elf64_Rela),
                        sizeof(Elf64_Rela));
            if (ELF64_R_SYM(rela.r_info) >= out.symbols.size())
                return fail(error,
                            label + " entry " + std::to_string(r) + " symbol index out of range");
            unsigned width = relocation_width(ELF64_R_TYPE(rela.r_info));
            // The whole patched field must fit. In a 16-byte section an 8-byte patch may start at
            // 8 but not at 9, where 7 bytes remain. A type of unknown width must still point at a
            // byte within the section.
            if (!range_ok(rela.r_offset, width ? width : 1, target.sh_size))
                return fail(error, label + " entry " + std::to_string(r) +
                                       " patches bytes outside its section");
        }
        out.relocations.push_back(std::move(rs));
    }
    return 0;
}

// The result points into elf.file and owns nothing. Index 0 and indexes past the end give an empty
// span, which makes string lookups through it fail.
std::span<const uint8_t> section_data(const elf_view &elf, size_t index) {
    if (index == 0 || index >= elf.sections.size())
        return {};
    const Elf64_Shdr &sh = elf.sections[index].hdr;
    if (sh.sh_type == SHT_NOBITS)
        return {};
    return elf.file.subspan(sh.sh_offset, sh.sh_size);
}

// Returns the first match if several sections share the name. Index 0 can mean "none" because it
// is the null section.
size_t find_section(const elf_view &elf, std::string_view name) {
    for (size_t i = 1; i < elf.sections.size(); ++i)
        if (elf.sections[i].name == name)
            return i;
    return 0;
}

bool section_string(const elf_view &elf, size_t index, uint64_t offset, std::string &out) {
    return string_at(section_data(elf, index), offset, out);
}
