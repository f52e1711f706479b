// Tests of the ELF64 reader: the fixture, damaged headers and tables, relocations, names and the
// loaded image.
#include "tools/elf64_reader.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "elf_fixture.h"

namespace {
// Drives the ELF reader with one synthetic core, either intact or with a few bytes overwritten at
// known header and table offsets. Faults in the headers must stop elf_parse itself, while faults
// inside string, symbol and relocation tables pass it and appear only when elf_string, elf_symbols
// or elf_relocs reads that table. elf_parse_named reads the names up front, so there the same
// faults fail the parse. Error strings carry the result throughout, and an empty one means
// success.
template <typename T> void poke(std::vector<uint8_t> &d, uint64_t at, T v) {
    // Writes sizeof(T) bytes in host order, which matches the file on a little-endian host. The
    // width comes from the T named by the caller, and at + sizeof v must stay within d because
    // nothing here checks it.
    std::memcpy(d.data() + at, &v, sizeof v);
}

// File offset of a byte inside section header number index, each header being 64 bytes. The fields
// used below are 0 for the name, 0x20 for the size, 0x28 for the link and 0x38 for the entry size.
// The options must be those the file was built from, since they are what fixture_shoff works from.
uint64_t shdr(const fixture_options &o, unsigned index, unsigned field) {
    return fixture_shoff(o) + 64 * index + field;
}

TEST(elf64_reader, parses_the_fixture) {
    fixture_options o;
    o.text_relocs = {{FIX_TEXT_VADDR + 8, 1, FIX_SYM_ANCHOR}};
    elf_file f;
    ASSERT_EQ(elf_parse(make_core_elf(o), f), "");
    EXPECT_EQ(f.hdr.entry, 0x1001000u);
    ASSERT_EQ(f.segments.size(), 2u);
    EXPECT_EQ(f.segments[1].paddr, 0x1002000u);
    EXPECT_EQ(f.segments[1].memsz, 0x2000u);
    ASSERT_EQ(f.sections.size(), 10u);
    std::string name;
    ASSERT_EQ(elf_section_name(f, FIX_SEC_RELA_TEXT, name), "");
    EXPECT_EQ(name, ".rela.text");
    std::vector<elf_symbol> syms;
    ASSERT_EQ(elf_symbols(f, FIX_SEC_SYMTAB, syms), "");
    ASSERT_EQ(syms.size(), FIX_SYM_COUNT);
    EXPECT_EQ(syms[FIX_SYM_ABS].shndx, ELF_SHN_ABS);
    ASSERT_EQ(elf_string(f, FIX_SEC_STRTAB, syms[FIX_SYM_ABS].name, name), "");
    EXPECT_EQ(name, "abs_mark");
    std::vector<elf_reloc> rs;
    ASSERT_EQ(elf_relocs(f, FIX_SEC_RELA_TEXT, rs), "");
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].offset, FIX_TEXT_VADDR + 8);
    EXPECT_EQ(rs[0].type, 1u);
    EXPECT_EQ(rs[0].sym, FIX_SYM_ANCHOR);
}

// Each case damages the fixture; elf_parse must refuse it with a message
// containing the expected words.
struct parse_case {
    const char *name;
    // Gets the options as well as the bytes, because shdr needs them to find a section header.
    std::function<void(std::vector<uint8_t> &, const fixture_options &)> damage;
    const char *message;
};

TEST(elf64_reader, refuses_damaged_headers) {
    // The values sit close to the limits. A program header table at size - 8 starts inside the
    // file but ends outside it. One at 2^64 - 17 ends, after two 56-byte entries, at 0x5f once the
    // sum wraps, so a plain end comparison would accept it. Name table index 10 is the first one
    // past the ten sections.
    const parse_case cases[] = {
        {"short file", [](auto &d, auto &) { d.resize(40); }, "too small"},
        {"bad magic", [](auto &d, auto &) { d[1] = 'X'; }, "bad magic"},
        {"elf32", [](auto &d, auto &) { d[4] = 1; }, "not an ELF64"},
        {"big endian", [](auto &d, auto &) { d[5] = 2; }, "little-endian"},
        {"phentsize", [](auto &d, auto &) { poke<uint16_t>(d, 0x36, 32); }, "entry size is not 56"},
        {"phoff beyond file", [](auto &d, auto &) { poke<uint64_t>(d, 0x20, d.size() - 8); },
         "program header table"},
        {"phoff wraps", [](auto &d, auto &) { poke<uint64_t>(d, 0x20, ~uint64_t{0} - 16); },
         "program header table"},
        {"segment beyond file",
         [](auto &d, auto &) { poke<uint64_t>(d, FIX_PHOFF + 56 + 0x20, d.size()); },
         "segment 1 lies outside"},
        {"filesz above memsz", [](auto &d, auto &) { poke<uint64_t>(d, FIX_PHOFF + 0x28, 0x10); },
         "more file bytes"},
        {"shentsize", [](auto &d, auto &) { poke<uint16_t>(d, 0x3a, 40); }, "entry size is not 64"},
        {"shoff beyond file", [](auto &d, auto &) { poke<uint64_t>(d, 0x28, d.size() - 64); },
         "section header table"},
        {"shstrndx", [](auto &d, auto &) { poke<uint16_t>(d, 0x3e, 10); }, "name table index"},
        {"section beyond file",
         [](auto &d, auto &o) { poke<uint64_t>(d, shdr(o, FIX_SEC_DEBUG, 0x20), d.size()); },
         "section 4 lies outside"},
    };
    for (const parse_case &c : cases) {
        fixture_options o;
        // A fresh file for each case keeps one case's damage out of the next.
        std::vector<uint8_t> d = make_core_elf(o);
        c.damage(d, o);
        elf_file f;
        const std::string err = elf_parse(d, f);
        // This also fails when the damage goes unnoticed, since an empty message contains none of
        // the expected words.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

TEST(elf64_reader, nobits_section_may_lie_beyond_the_file) {
    fixture_options o;
    std::vector<uint8_t> d = make_core_elf(o);
    // Grows the size of .bss to 1 MiB. The same kind of change to .debug_info is refused above,
    // but a NOBITS section takes no bytes from the file, so its size has no bearing on the file's
    // end.
    poke<uint64_t>(d, shdr(o, FIX_SEC_BSS, 0x20), 0x100000);
    elf_file f;
    EXPECT_EQ(elf_parse(d, f), "");
}

TEST(elf64_reader, refuses_bad_table_references) {
    fixture_options o;
    o.text_relocs = {{FIX_TEXT_VADDR, 1, FIX_SYM_ANCHOR}};
    struct table_case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
        std::function<std::string(const elf_file &)> read;
        const char *message;
    } cases[] = {
        {"string offset beyond table", [](auto &) {},
         [](const elf_file &f) {
             std::string s;
             return elf_string(f, FIX_SEC_STRTAB, 500, s);
         },
         "outside its table"},
        {"unterminated string",
         [&](auto &d) { poke<uint64_t>(d, shdr(o, FIX_SEC_STRTAB, 0x20), 5); },
         [](const elf_file &f) {
             std::string s;
             return elf_string(f, FIX_SEC_STRTAB, 1, s);
         },
         "not terminated"},
        {"string table of wrong type", [](auto &) {},
         [](const elf_file &f) {
             std::string s;
             return elf_string(f, FIX_SEC_TEXT, 0, s);
         },
         "not a string table"},
        {"section index", [](auto &) {},
         [](const elf_file &f) {
             std::string s;
             return elf_section_name(f, 99, s);
         },
         "out of range"},
        {"symbol table entry size",
         [&](auto &d) { poke<uint64_t>(d, shdr(o, FIX_SEC_SYMTAB, 0x38), 16); },
         [](const elf_file &f) {
             std::vector<elf_symbol> s;
             return elf_symbols(f, FIX_SEC_SYMTAB, s);
         },
         "entry size"},
        {"symbol section index",
         [&](auto &d) {
             elf_file g;
             elf_parse(d, g);
             poke<uint16_t>(d, g.sections[FIX_SEC_SYMTAB].offset + 24 * FIX_SYM_ANCHOR + 6, 77);
         },
         [](const elf_file &f) {
             std::vector<elf_symbol> s;
             return elf_symbols(f, FIX_SEC_SYMTAB, s);
         },
         "refers to a section out of range"},
        {"not a symbol table", [](auto &) {},
         [](const elf_file &f) {
             std::vector<elf_symbol> s;
             return elf_symbols(f, FIX_SEC_DATA, s);
         },
         "not a symbol table"},
        {"relocation entry size",
         [&](auto &d) { poke<uint64_t>(d, shdr(o, FIX_SEC_RELA_TEXT, 0x38), 16); },
         [](const elf_file &f) {
             std::vector<elf_reloc> r;
             return elf_relocs(f, FIX_SEC_RELA_TEXT, r);
         },
         "entry size"},
        {"not a relocation section", [](auto &) {},
         [](const elf_file &f) {
             std::vector<elf_reloc> r;
             return elf_relocs(f, FIX_SEC_DATA, r);
         },
         "section 2 is not a relocation section"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> d = make_core_elf(o);
        c.damage(d);
        elf_file f;
        ASSERT_EQ(elf_parse(d, f), "") << c.name;
        const std::string err = c.read(f);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

TEST(elf64_reader, reads_relocation_addends) {
    fixture_options o;
    o.text_relocs = {{FIX_TEXT_VADDR + 8, 1, FIX_SYM_ANCHOR}};
    std::vector<uint8_t> d = make_core_elf(o);
    elf_file f;
    ASSERT_EQ(elf_parse(d, f), "");
    // The addend is the signed 64-bit field at byte 16 of a relocation entry. The first parse only
    // locates the table; the second one is needed for f to take in the changed bytes. A negative
    // value shows that the sign survives.
    poke<int64_t>(d, f.sections[FIX_SEC_RELA_TEXT].offset + 16, -0x1234);
    ASSERT_EQ(elf_parse(d, f), "");
    std::vector<elf_reloc> rs;
    ASSERT_EQ(elf_relocs(f, FIX_SEC_RELA_TEXT, rs), "");
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].addend, -0x1234);
}

// A refusal names the relocation it cannot apply: every number the x86-64
// ABI gives a name, 0 to 42 but for the withdrawn 39 and 40, has its own.
TEST(elf64_reader, names_every_relocation_type) {
    std::set<std::string> names;
    for (uint32_t type = 0; type <= 43; type++) {
        const std::string label = elf_reloc_label(type);
        if (type == 39 || type == 40 || type == 43) {
            EXPECT_EQ(label, "type " + std::to_string(type));
        } else {
            EXPECT_EQ(label.rfind("R_X86_64_", 0), 0u) << type << ": " << label;
            EXPECT_TRUE(names.insert(label).second) << label << " names two types";
        }
    }
}

TEST(elf64_reader, looks_up_names) {
    elf_named_file f;
    ASSERT_EQ(elf_parse_named(make_core_elf(fixture_options{}), f), "");
    ASSERT_EQ(f.section_names.size(), 10u);
    EXPECT_EQ(f.section_names[FIX_SEC_RELA_TEXT], ".rela.text");
    // The result points into f's own section vector, so it is usable only as long as f is alive
    // and that vector unchanged.
    EXPECT_EQ(elf_find_section(f, ".data"), &f.file.sections[FIX_SEC_DATA]);
    EXPECT_EQ(elf_find_section(f, ".got"), nullptr);
    ASSERT_EQ(f.symbols.size(), FIX_SYM_COUNT);
    EXPECT_EQ(f.symbols[FIX_SYM_ABS].name, "abs_mark");
    EXPECT_EQ(f.symbols[FIX_SYM_UNDEF].name, "undef");
    const elf_symbol *anchor = elf_find_symbol(f, "anchor");
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->value, FIX_DATA_VADDR + 0x10);
    // The symbol is present in f.symbols, as checked above, but the lookup passes over undefined
    // entries, so callers need not test shndx themselves.
    EXPECT_EQ(elf_find_symbol(f, "undef"), nullptr) << "an undefined symbol was found";
}

// Names that cannot be read make the whole named parse fail.
TEST(elf64_reader, named_parse_refuses_bad_names) {
    // Each case breaks a different link in the chain from a header to a name: the string table's
    // size, a section's name offset, the symbol table's link to its strings, and a symbol's
    // section index.
    const parse_case cases[] = {
        {"unterminated symbol name",
         [](auto &d, auto &o) { poke<uint64_t>(d, shdr(o, FIX_SEC_STRTAB, 0x20), 5); },
         "not terminated"},
        {"section name beyond its table",
         [](auto &d, auto &o) { poke<uint32_t>(d, shdr(o, FIX_SEC_DEBUG, 0), 500); },
         "outside its table"},
        {"symbol names in a non-string table",
         [](auto &d, auto &o) { poke<uint32_t>(d, shdr(o, FIX_SEC_SYMTAB, 0x28), FIX_SEC_TEXT); },
         "not a string table"},
        {"symbol section out of range",
         [](auto &d, auto &) {
             elf_file g;
             elf_parse(d, g);
             poke<uint16_t>(d, g.sections[FIX_SEC_SYMTAB].offset + 24 * FIX_SYM_ANCHOR + 6, 77);
         },
         "refers to a section out of range"},
    };
    for (const parse_case &c : cases) {
        fixture_options o;
        std::vector<uint8_t> d = make_core_elf(o);
        c.damage(d, o);
        elf_named_file f;
        const std::string err = elf_parse_named(d, f);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

TEST(elf64_reader, loads_the_allocated_image) {
    elf_named_file f;
    ASSERT_EQ(elf_parse_named(make_core_elf(fixture_options{}), f), "");
    // .debug_info (not allocated) and .bss (no file bytes) lie outside this
    // window and are left out.
    std::vector<uint8_t> img;
    // The window holds exactly .text, at offsets 0 to 0xfff, and .data from 0x1000 on.
    ASSERT_EQ(elf_load_image(f, FIX_TEXT_VADDR, 0x2000, img), "");
    ASSERT_EQ(img.size(), 0x2000u);
    EXPECT_EQ(img[0], 0x90);
    EXPECT_EQ(img[0xfff], 0x90);
    // Second byte of .data. 0x2001 * 7 is 0xe007, of which the cast keeps 0x07.
    EXPECT_EQ(img[0x1001], static_cast<uint8_t>(0x2001 * 7));

    // A section only partly inside the window is an error and is not clipped. The first window
    // ends 0x800 bytes into .data; the second starts 0x10 bytes after .text does.
    const struct {
        uint64_t addr, size;
        const char *message;
    } cases[] = {
        {FIX_TEXT_VADDR, 0x1800, "section .data lies outside the file image"},
        {FIX_TEXT_VADDR + 0x10, 0x2000, "section .text lies outside the file image"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(elf_load_image(f, c.addr, c.size, img), c.message);
}
} // namespace
