// The checked ELF64 reader: headers, tables, names, and the stricter
// reading of relocatable x86-64 objects.
#include "tools/elf64_reader.h"

#include <elf.h>

#include <cstring>

namespace {
// Copies with memcpy because a table in the file may start at an unaligned offset. The bounds are
// the caller's duty.
template <typename T> T get(const std::vector<uint8_t> &d, uint64_t at) {
    T v{};
    std::memcpy(&v, d.data() + at, sizeof(T));
    return v; // the host is little-endian, like the files
}

// True when [offset, offset + count * size) lies inside a file of file_size.
bool fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t file_size) {
    // Dividing first catches a product that would overflow. The last comparison subtracts only
    // once offset is known to be within the file, so a huge offset cannot wrap into range: offset
    // 0x100 with length 0x20 needs a file of at least 0x120 bytes.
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

// One symbol-table entry at file offset at (inside the file).
elf_symbol read_symbol(const std::vector<uint8_t> &d, uint64_t at) {
    // Byte 5 (visibility) and the size field at 16 are skipped.
    return {get<uint32_t>(d, at), d[at + 4], get<uint16_t>(d, at + 6), get<uint64_t>(d, at + 8)};
}

// One relocation entry at file offset at (inside the file).
elf_reloc read_reloc(const std::vector<uint8_t> &d, uint64_t at, bool rela) {
    // The info word packs the type in its low half and the symbol index in its high half:
    // 0x0000000500000002 is type 2 against symbol 5. A REL entry has no addend field, so its
    // addend is reported as 0 and nothing past byte 16 is read.
    const uint64_t info = get<uint64_t>(d, at + 8);
    return {get<uint64_t>(d, at), static_cast<uint32_t>(info), static_cast<uint32_t>(info >> 32),
            rela ? get<int64_t>(d, at + 16) : 0};
}

// The header fields at their ELF64 offsets (the file holds at least a
// header).
void read_header(const std::vector<uint8_t> &data, elf_header &h) {
    h.type = get<uint16_t>(data, 0x10);
    h.machine = get<uint16_t>(data, 0x12);
    h.entry = get<uint64_t>(data, 0x18);
    h.phoff = get<uint64_t>(data, 0x20);
    h.shoff = get<uint64_t>(data, 0x28);
    h.ehsize = get<uint16_t>(data, 0x34);
    h.phentsize = get<uint16_t>(data, 0x36);
    h.phnum = get<uint16_t>(data, 0x38);
    h.shentsize = get<uint16_t>(data, 0x3a);
    h.shnum = get<uint16_t>(data, 0x3c);
    h.shstrndx = get<uint16_t>(data, 0x3e);
}
} // namespace

// Checks each table's bounds before reading it, then each entry's own range, so the accessors
// below can index the file by a parsed offset without checking again. The bytes move into out only
// at the end; after a refusal out may hold some segments or sections but no data.
std::string elf_parse(std::vector<uint8_t> data, elf_file &out) {
    out = elf_file{};
    const uint64_t size = data.size();
    if (size < ELF_HEADER_SIZE)
        return "file too small for an ELF header";
    // The literal is split because E is a hex digit and would otherwise be taken as part of the \x
    // escape.
    if (std::memcmp(data.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        return "not an ELF file (bad magic)";
    // Bytes 4, 5 and 6 of the identification are the class, the byte order and the version.
    if (data[4] != 2)
        return "not an ELF64 file";
    if (data[5] != 1)
        return "not a little-endian ELF file";
    if (data[6] != 1)
        return "unknown ELF version";
    elf_header &h = out.hdr;
    read_header(data, h);
    const uint16_t phentsize = h.phentsize;
    const uint16_t shentsize = h.shentsize;

    // With no program headers the entry size and table offset are not looked at, as in a
    // relocatable object.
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
        // Memory beyond filesz is zero-filled, so memsz may be larger but not smaller.
        if (s.filesz > s.memsz)
            return "segment " + std::to_string(i) + " has more file bytes than memory bytes";
        out.segments.push_back(s);
    }

    if (h.shnum) {
        if (shentsize != ELF_SHDR_SIZE)
            return "section header entry size is not 64";
        if (!fits(h.shoff, h.shnum, ELF_SHDR_SIZE, size))
            return "section header table lies outside the file";
        // Checked only when there are sections; elf_section_name relies on it when it looks up
        // names.
        if (h.shstrndx >= h.shnum)
            return "section name table index out of range";
    }
    for (unsigned i = 0; i < h.shnum; i++) {
        const uint64_t at = h.shoff + i * ELF_SHDR_SIZE;
        // The last two fields are read out of file order, entry size at 0x38 before alignment at
        // 0x30. Both are 64-bit, so swapping them would compile without complaint.
        elf_section s{get<uint32_t>(data, at),        get<uint32_t>(data, at + 4),
                      get<uint64_t>(data, at + 8),    get<uint64_t>(data, at + 0x10),
                      get<uint64_t>(data, at + 0x18), get<uint64_t>(data, at + 0x20),
                      get<uint32_t>(data, at + 0x28), get<uint32_t>(data, at + 0x2c),
                      get<uint64_t>(data, at + 0x38), get<uint64_t>(data, at + 0x30)};
        // A NOBITS section occupies no file bytes, so its size says nothing about the file and its
        // offset may point anywhere.
        if (s.type != ELF_SHT_NOBITS && !fits(s.offset, 1, s.size, size))
            return "section " + std::to_string(i) + " lies outside the file";
        out.sections.push_back(s);
    }
    // Has to stay after the loops, which still read from data.
    out.data = std::move(data);
    return "";
}

std::string elf_string(const elf_file &f, size_t strtab_index, uint32_t offset, std::string &out) {
    if (strtab_index >= f.sections.size())
        return "string table index " + std::to_string(strtab_index) + " out of range";
    const elf_section &s = f.sections[strtab_index];
    if (s.type != ELF_SHT_STRTAB)
        return "section " + std::to_string(strtab_index) + " is not a string table";
    // An offset equal to the size is refused too, so room below is at least 1.
    if (offset >= s.size)
        return "string offset " + hex(offset) + " outside its table";
    const char *p = reinterpret_cast<const char *>(f.data.data() + s.offset + offset);
    const size_t room = s.size - offset;
    const size_t len = strnlen(p, room);
    // strnlen returns the full room when it finds no terminator.
    if (len == room)
        return "string at " + hex(offset) + " is not terminated inside its table";
    out.assign(p, len);
    return "";
}

std::string elf_section_name(const elf_file &f, size_t index, std::string &out) {
    // Also covers a file without sections, whose name table index was never checked.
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
    // Whole entries are required so that the loop below ends exactly at the section's end and
    // reads no partial symbol.
    if (s.entsize != ELF_SYM_SIZE || s.size % ELF_SYM_SIZE)
        return "symbol table has a bad entry size";
    for (uint64_t at = s.offset; at < s.offset + s.size; at += ELF_SYM_SIZE) {
        const elf_symbol sym = read_symbol(f.data, at);
        // Undefined symbols and the reserved indexes, such as the one for absolute values, name no
        // real section and are let through. In the message, out.size() is the index of the symbol
        // being read.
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
    // Accepts both forms: 24 bytes with an addend, 16 without. A 0 marks a section of another
    // type.
    const uint64_t entsize = s.type == ELF_SHT_RELA ? 24 : s.type == ELF_SHT_REL ? 16 : 0;
    if (!entsize)
        return "section " + std::to_string(rel_index) + " is not a relocation section";
    if (s.entsize != entsize || s.size % entsize)
        return "relocation section " + std::to_string(rel_index) + " has a bad entry size";
    for (uint64_t at = s.offset; at < s.offset + s.size; at += entsize)
        out.push_back(read_reloc(f.data, at, s.type == ELF_SHT_RELA));
    return "";
}

// Fills section_names in parallel with the sections, then appends the symbols of each symbol table
// to one flat list. One unreadable name refuses the whole file, so the find functions need not
// deal with missing names.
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
            // A symbol table's link field is the index of the section holding its names.
            if (!(err = elf_string(f, f.sections[i].link, syms[j].name, n.name)).empty())
                return "name of symbol " + std::to_string(j) + " in section " + std::to_string(i) +
                       ": " + err;
            out.symbols.push_back(std::move(n));
        }
    }
    return "";
}

// Returns the first match. The pointer goes into f and is valid only as long as its sections are
// not changed.
const elf_section *elf_find_section(const elf_named_file &f, const std::string &name) {
    for (size_t i = 0; i < f.section_names.size(); i++)
        if (f.section_names[i] == name)
            return &f.file.sections[i];
    return nullptr;
}

// Undefined entries are passed over, so a mere reference does not count as a definition. Among
// several symbols of one name, such as file-local ones, the first in table order wins.
const elf_symbol *elf_find_symbol(const elf_named_file &f, const std::string &name) {
    for (const elf_named_symbol &s : f.symbols)
        if (s.name == name && s.sym.shndx != ELF_SHN_UNDEF)
            return &s.sym;
    return nullptr;
}

std::string elf_load_image(const elf_named_file &f, uint64_t addr, uint64_t size,
                           std::vector<uint8_t> &out) {
    // Starting from zeros means gaps between sections, and NOBITS sections inside the range, read
    // as 0.
    out.assign(size, 0);
    for (size_t i = 0; i < f.file.sections.size(); i++) {
        const elf_section &s = f.file.sections[i];
        if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS || s.size == 0)
            continue;
        // Written without adding address and size, which could wrap. For a range of 0x100 bytes at
        // 0, a section at 0xf0 of size 0x20 is refused because only 0x10 bytes remain.
        if (s.addr < addr || s.addr - addr > size || s.size > size - (s.addr - addr))
            return "section " + f.section_names[i] + " lies outside the file image";
        std::memcpy(out.data() + (s.addr - addr), f.file.data.data() + s.offset, s.size);
    }
    return "";
}

// ---- Relocatable x86-64 objects -------------------------------------------

unsigned elf_reloc_width(uint32_t type) {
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

const char *elf_reloc_type_name(uint32_t type) {
#define RELOC_NAME(r)                                                                              \
    case r:                                                                                        \
        return #r
    switch (type) {
        RELOC_NAME(R_X86_64_NONE);
        RELOC_NAME(R_X86_64_64);
        RELOC_NAME(R_X86_64_PC32);
        RELOC_NAME(R_X86_64_GOT32);
        RELOC_NAME(R_X86_64_PLT32);
        RELOC_NAME(R_X86_64_COPY);
        RELOC_NAME(R_X86_64_GLOB_DAT);
        RELOC_NAME(R_X86_64_JUMP_SLOT);
        RELOC_NAME(R_X86_64_RELATIVE);
        RELOC_NAME(R_X86_64_GOTPCREL);
        RELOC_NAME(R_X86_64_32);
        RELOC_NAME(R_X86_64_32S);
        RELOC_NAME(R_X86_64_16);
        RELOC_NAME(R_X86_64_PC16);
        RELOC_NAME(R_X86_64_8);
        RELOC_NAME(R_X86_64_PC8);
        RELOC_NAME(R_X86_64_DTPMOD64);
        RELOC_NAME(R_X86_64_DTPOFF64);
        RELOC_NAME(R_X86_64_TPOFF64);
        RELOC_NAME(R_X86_64_TLSGD);
        RELOC_NAME(R_X86_64_TLSLD);
        RELOC_NAME(R_X86_64_DTPOFF32);
        RELOC_NAME(R_X86_64_GOTTPOFF);
        RELOC_NAME(R_X86_64_TPOFF32);
        RELOC_NAME(R_X86_64_PC64);
        RELOC_NAME(R_X86_64_GOTOFF64);
        RELOC_NAME(R_X86_64_GOTPC32);
        RELOC_NAME(R_X86_64_GOT64);
        RELOC_NAME(R_X86_64_GOTPCREL64);
        RELOC_NAME(R_X86_64_GOTPC64);
        RELOC_NAME(R_X86_64_GOTPLT64);
        RELOC_NAME(R_X86_64_PLTOFF64);
        RELOC_NAME(R_X86_64_SIZE32);
        RELOC_NAME(R_X86_64_SIZE64);
        RELOC_NAME(R_X86_64_GOTPC32_TLSDESC);
        RELOC_NAME(R_X86_64_TLSDESC_CALL);
        RELOC_NAME(R_X86_64_TLSDESC);
        RELOC_NAME(R_X86_64_IRELATIVE);
        RELOC_NAME(R_X86_64_RELATIVE64);
        RELOC_NAME(R_X86_64_GOTPCRELX);
        RELOC_NAME(R_X86_64_REX_GOTPCRELX);
    default:
        return nullptr;
    }
#undef RELOC_NAME
}

std::string elf_reloc_label(uint32_t type) {
    const char *name = elf_reloc_type_name(type);
    return name ? name : "type " + std::to_string(type);
}

const char *elf_reloc_name(uint32_t type) {
    return elf_reloc_width(type) ? elf_reloc_type_name(type) : "unsupported";
}

namespace {

// Fails both for an offset at or past the end and for a string without a terminator inside the
// table. An empty table therefore refuses even offset 0.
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

std::string section_label(const elf_object &f, size_t index) {
    std::string s = "section " + std::to_string(index);
    // Names may not have been read yet when an error is reported, in which case the number alone
    // has to do.
    if (index < f.section_names.size() && !f.section_names[index].empty())
        s += " (" + f.section_names[index] + ")";
    return s;
}

// The header checks of an object, in the order its refusals are reported.
std::string check_object_header(const std::vector<uint8_t> &data) {
    // The size test comes first because read_header reads fixed offsets without checking.
    if (data.size() < ELF_HEADER_SIZE)
        return "file too short for an ELF header";
    if (std::memcmp(data.data(), ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB ||
        data[EI_VERSION] != EV_CURRENT)
        return "not a little-endian ELF64 file";
    elf_header h;
    read_header(data, h);
    if (h.type != ET_REL)
        return "not a relocatable object";
    if (h.machine != EM_X86_64)
        return "not an x86-64 object";
    if (h.ehsize != ELF_HEADER_SIZE)
        return "bad ELF header size";
    if (h.shentsize != ELF_SHDR_SIZE)
        return "bad section header size";
    // Requiring at least one section is what lets elf_parse_object look at section 0 directly.
    if (h.shnum == 0 || h.shoff == 0)
        return "no section headers";
    if (!fits(h.shoff, h.shnum, ELF_SHDR_SIZE, data.size()))
        return "section headers lie outside the file";
    if (h.shstrndx == SHN_UNDEF || h.shstrndx >= h.shnum)
        return "section name table index out of range";
    return "";
}

std::string read_object_symbols(elf_object &out) {
    const elf_file &f = out.file;
    for (size_t i = 1; i < f.sections.size(); ++i) {
        const elf_section &sh = f.sections[i];
        if (sh.type == SHT_REL)
            return section_label(out, i) + ": REL relocations are not used on x86-64";
        if (sh.type != SHT_SYMTAB)
            continue;
        if (out.symtab != 0)
            return "more than one symbol table";
        out.symtab = i;
        if (sh.entsize != ELF_SYM_SIZE || sh.size % ELF_SYM_SIZE != 0)
            return "symbol table has a bad entry size";
        if (sh.link == 0 || sh.link >= f.sections.size() || f.sections[sh.link].type != SHT_STRTAB)
            return "symbol table's string table index out of range";
        const size_t count = sh.size / ELF_SYM_SIZE;
        if (sh.info > count)
            return "symbol table's first global out of range";
        const auto strtab = elf_section_bytes(out, sh.link);
        out.symbols.resize(count);
        for (size_t s = 0; s < count; ++s) {
            elf_named_symbol &sym = out.symbols[s];
            sym.sym = read_symbol(f.data, sh.offset + s * ELF_SYM_SIZE);
            if (!string_at(strtab, sym.sym.name, sym.name))
                return "symbol " + std::to_string(s) + " name index out of range";
            const std::string label = "symbol " + (sym.name.empty() ? std::to_string(s) : sym.name);
            const uint16_t shndx = sym.sym.shndx;
            if (shndx == SHN_COMMON)
                return label + " is a common symbol";
            if (shndx == SHN_XINDEX)
                return label + " uses extended section indexes";
            if (shndx != SHN_UNDEF && shndx != SHN_ABS) {
                if (shndx >= f.sections.size())
                    return label + " section index out of range";
                if (sym.sym.value > f.sections[shndx].size)
                    return label + " lies outside its section";
            }
        }
    }
    return "";
}

std::string read_object_relocs(elf_object &out) {
    const elf_file &f = out.file;
    for (size_t i = 1; i < f.sections.size(); ++i) {
        const elf_section &sh = f.sections[i];
        if (sh.type != SHT_RELA)
            continue;
        const std::string label = section_label(out, i);
        if (sh.entsize != sizeof(Elf64_Rela) || sh.size % sizeof(Elf64_Rela) != 0)
            return label + " has a bad entry size";
        // The first test is needed because a link of 0 would otherwise match the "none seen" value
        // of symtab.
        if (out.symtab == 0 || sh.link != out.symtab)
            return label + " does not use the symbol table";
        // For a relocation section, info is the index of the section to patch.
        if (sh.info == 0 || sh.info >= f.sections.size())
            return label + " patches a section out of range";
        const elf_section &target = f.sections[sh.info];
        // Zero-initialised data has no bytes in the file to patch, and the tables are consumed by
        // the reader itself.
        if (target.type == SHT_NOBITS || target.type == SHT_RELA || target.type == SHT_SYMTAB ||
            target.type == SHT_STRTAB)
            return label + " patches a section without patchable bytes";
        elf_object_relocs rs{i, sh.info, {}};
        const size_t count = sh.size / sizeof(Elf64_Rela);
        rs.relas.reserve(count);
        for (size_t r = 0; r < count; ++r) {
            const elf_reloc rela = read_reloc(f.data, sh.offset + r * sizeof(Elf64_Rela), true);
            if (rela.sym >= out.symbols.size())
                return label + " entry " + std::to_string(r) + " symbol index out of range";
            const unsigned width = elf_reloc_width(rela.type);
            // An unsupported type has width 0 and is checked as if it patched one byte, then kept
            // in the list, so refusing it is left to the user of the list. In a 0x10-byte section
            // a 4-byte patch at 0xc fits, while one at 0xd is refused.
            if (!fits(rela.offset, 1, width ? width : 1, target.size))
                return label + " entry " + std::to_string(r) + " patches bytes outside its section";
            rs.relas.push_back(rela);
        }
        out.relocations.push_back(std::move(rs));
    }
    return "";
}

} // namespace

// The object checks run before elf_parse, so their messages take precedence over the general ones.
// After that the order is fixed: section names first, since error labels use them, then symbols,
// then the relocations that refer to them.
std::string elf_parse_object(std::vector<uint8_t> data, elf_object &out) {
    out = elf_object{};
    std::string err = check_object_header(data);
    if (err.empty())
        err = elf_parse(std::move(data), out.file);
    if (!err.empty())
        return err;
    const elf_file &f = out.file;
    if (f.sections[0].type != SHT_NULL)
        return "section 0 is not empty";
    for (size_t i = 1; i < f.sections.size(); ++i) {
        const elf_section &sh = f.sections[i];
        // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16.
        // Values 0 and 1 both mean no constraint.
        if (sh.addralign > 1 && (sh.addralign & (sh.addralign - 1)) != 0)
            return "section " + std::to_string(i) + " has a bad alignment";
        // The size test keeps the index of the last byte from wrapping for an empty table, which
        // is accepted.
        if (sh.type == SHT_STRTAB && sh.size > 0 && f.data[sh.offset + sh.size - 1] != 0)
            return "string table " + std::to_string(i) + " is not terminated";
    }
    if (f.sections[f.hdr.shstrndx].type != SHT_STRTAB)
        return "section name table is not a string table";
    const auto shstr = elf_section_bytes(out, f.hdr.shstrndx);
    out.section_names.resize(f.sections.size());
    // Section 0 keeps the empty name it got from the resize.
    for (size_t i = 1; i < f.sections.size(); ++i)
        if (!string_at(shstr, f.sections[i].name, out.section_names[i]))
            return "section " + std::to_string(i) + " name index out of range";
    if (!(err = read_object_symbols(out)).empty())
        return err;
    return read_object_relocs(out);
}

// The span is a view into f's own data, so it must not outlive f or a change to it. An empty
// result can mean the reserved index 0, an index out of range, a NOBITS section or a section of
// size 0.
std::span<const uint8_t> elf_section_bytes(const elf_object &f, size_t index) {
    if (index == 0 || index >= f.file.sections.size())
        return {};
    const elf_section &sh = f.file.sections[index];
    if (sh.type == SHT_NOBITS)
        return {};
    return std::span<const uint8_t>(f.file.data).subspan(sh.offset, sh.size);
}

// Index 0 is the reserved section, so it serves as "not found". The first of several equal names
// wins.
size_t elf_section_index(const elf_object &f, std::string_view name) {
    for (size_t i = 1; i < f.section_names.size(); ++i)
        if (f.section_names[i] == name)
            return i;
    return 0;
}

// Reads from any section with file bytes, not only string tables, so a string in a data section
// can be fetched too. A section without bytes gives false.
bool elf_section_string(const elf_object &f, size_t index, uint64_t offset, std::string &out) {
    return string_at(elf_section_bytes(f, index), offset, out);
}

std::string elf_symbol_label(const elf_object &f, size_t index) {
    const elf_named_symbol &s = f.symbols[index];
    if (!s.name.empty())
        return s.name;
    if (ELF64_ST_TYPE(s.sym.info) == STT_SECTION && s.sym.shndx < f.section_names.size() &&
        !f.section_names[s.sym.shndx].empty())
        return "section " + f.section_names[s.sym.shndx];
    return "symbol " + std::to_string(index);
}
