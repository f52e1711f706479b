// The loader refuses broken or unlinkable module files without leaving
// anything mapped or registered.
#include "fuzz_input.h"
#include "loader/signature_check.h"
#include "module_harness.h"

#include "tools/elf64_reader.h"

#include "vorna/module_signature.h"
#include "vorna/rtnetlink.h"

#include <elf.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

// Where things lie in a pristine module file.
struct file_map {
    // The file as read, never changed here: the mutations in the tests write to a copy, while
    // every offset computed below refers to these bytes.
    std::vector<uint8_t> bytes;
    elf_object elf;

    // elf_parse_object returns an empty string on success. ADD_FAILURE does not stop the test, so
    // after a parse error the accessors work on whatever was filled in, and the recorded error is
    // the one to look at first.
    explicit file_map(std::vector<uint8_t> b) : bytes(std::move(b)) {
        std::string err = elf_parse_object(bytes, elf);
        if (!err.empty())
            ADD_FAILURE() << err;
    }
    // File offset of a section's header, not of its contents. With 64-byte headers, section 2 has
    // its header at shoff + 128, and adding offsetof(Elf64_Shdr, ...) gives the field to patch.
    size_t shdr(size_t index) const { return elf.file.hdr.shoff + index * sizeof(Elf64_Shdr); }
    size_t section(const char *name) const { return elf_section_index(elf, name); }
    const elf_section &header(const char *name) const { return elf.file.sections[section(name)]; }
    // File offset where the section's contents start, as opposed to shdr(), which locates its
    // header.
    size_t data(const char *name) const { return header(name).offset; }
    // Returns the index of the first symbol with this name. When there is none it records a
    // failure and returns 0, the index of the null symbol, so the caller goes on and the failure
    // explains what follows.
    size_t symbol(const std::string &name) const {
        for (size_t i = 0; i < elf.symbols.size(); ++i)
            if (elf.symbols[i].name == name)
                return i;
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    // The symbol that stands for a section (STT_SECTION, nameless).
    size_t section_symbol(const char *name) const {
        // The type sits in the low four bits of st_info. Such a symbol has no name to search for,
        // so it is recognised by its type together with the section index it carries.
        for (size_t i = 0; i < elf.symbols.size(); ++i)
            if (ELF64_ST_TYPE(elf.symbols[i].sym.info) == STT_SECTION &&
                elf.symbols[i].sym.shndx == section(name))
                return i;
        ADD_FAILURE() << "no section symbol of " << name;
        return 0;
    }
    // File offset of the Elf64_Sym itself, to which callers add the offset of the field they
    // overwrite.
    size_t symbol_entry(size_t index) const {
        return elf.file.sections[elf.symtab].offset + index * sizeof(Elf64_Sym);
    }
    size_t symbol_name(const std::string &name) const {
        // The symbol table's link field holds the index of its string table, and st_name is an
        // offset into that table. The result is the file offset of the name's first character: for
        // "consume_skb", adding 10 reaches the final 'b', so writing 'X' there makes the import
        // "consume_skX" while its version record keeps the old name.
        const elf_section &symtab = elf.file.sections[elf.symtab];
        return elf.file.sections[symtab.link].offset + elf.symbols[symbol(name)].sym.name;
    }
    size_t version_record(const std::string &name) const {
        // Walks fixed-size records and compares the name that starts 8 bytes into each one. The
        // loop ends only on a match, so name must have a record. The offset returned is that of
        // the record's start, the checksum, which is why flipping a bit right there spoils the
        // checksum and not the name.
        size_t at = data(VERSIONS_SECTION);
        for (size_t off = 0;; off += sizeof(modversion_info))
            if (name == reinterpret_cast<const char *>(bytes.data() + at + off + 8))
                return at + off;
    }
    // Where the information string "key=..." starts.
    size_t modinfo(const std::string &key) const {
        // Including the '=' keeps a longer key that merely begins with this one from matching. The
        // offset is that of the key's first letter, so for "license" adding 6 hits the last letter
        // of the key, turning it into "licensX=", and adding 8 hits the first character of the
        // value, where a 0 byte makes the value empty.
        const std::string text = key + "=";
        auto info = bytes.begin() + static_cast<long>(data(MODINFO_SECTION));
        return static_cast<size_t>(std::search(info, bytes.end(), text.begin(), text.end()) -
                                   bytes.begin());
    }
    // Takes the name of the relocation section itself, such as ".rela.text", whereas rela_at, rela
    // and relas_of take the name of the section being patched.
    size_t first_rela(const char *section_name) const { return data(section_name); }
    // The relocation that patches offset within the section it patches.
    size_t rela_at(const char *target, uint64_t offset) const {
        // rs.target is the section being patched and rs.index the section holding the entries, so
        // the match is made on the first and the file offset computed from the second. For the
        // third entry (j = 2) that is the section's offset plus 48, as an Elf64_Rela takes 24
        // bytes.
        for (const auto &rs : elf.relocations)
            if (rs.target == section(target))
                for (size_t j = 0; j < rs.relas.size(); ++j)
                    if (rs.relas[j].offset == offset)
                        return elf.file.sections[rs.index].offset + j * sizeof(Elf64_Rela);
        // Offset 0 is the ELF header, so a mutation that carries on after this failure overwrites
        // that header, and the load then fails for a reason unrelated to the row.
        ADD_FAILURE() << "no relocation at " << target << "+" << offset;
        return 0;
    }
    Elf64_Rela rela(const char *target, uint64_t offset) const {
        Elf64_Rela r;
        // Copied out rather than read through a cast pointer, since a byte buffer promises no
        // Elf64_Rela at that place. The copy can then be changed without touching the pristine
        // bytes.
        std::memcpy(&r, bytes.data() + rela_at(target, offset), sizeof r);
        return r;
    }
    // The RELA section that patches target.
    size_t relas_of(const char *target) const {
        for (const auto &rs : elf.relocations)
            if (rs.target == section(target))
                return rs.index;
        ADD_FAILURE() << "no relocations of " << target;
        return 0;
    }
};

// Overwrites sizeof(T) bytes in host byte order and never grows the buffer, so at + sizeof(T) must
// lie within it. The width is part of the meaning: put<uint32_t> on r_info replaces just the
// relocation type and keeps the symbol, while put<uint64_t> replaces both. Callers therefore name
// T whenever the argument's own type would be of another size.
template <typename T> void put(std::vector<uint8_t> &b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

class module_loader : public module_harness {};

// Each row damages a copy of a good module, or the symbol table it links against, in one respect
// and expects one error code and a fragment of the message. Checking the message matters because
// many rows share -ENOEXEC: the code alone would not show that the intended check was the one that
// refused the file.
TEST_F(module_loader, refuses_broken_or_unlinkable_files_leaving_nothing_behind) {
    // Registered by the "init that fails" row so that the kind is taken when the module's own init
    // runs. It is static because the captureless lambda in that row could not otherwise name it.
    static const rtnl_link_ops other_dummy = {.kind = "dummy", .setup = [](net_device *) {}};
    using mutation = std::function<void(std::vector<uint8_t> &, const file_map &)>;
    using preparation = std::function<void(symbol_table &)>;
    // A section symbol has no name, so the loader's message gives its index, which depends on how
    // the module was built and is looked up here. The string must outlive the rows, since one of
    // them keeps its c_str().
    const std::string nameless_symbol_out_of_range =
        "symbol " + std::to_string(file_map(read_module("dummy")).section_symbol(".bss")) +
        " section index out of range";
    struct row {
        const char *what;
        // Gets the copy to damage first and the pristine map second, for finding places in it. A
        // null function leaves the file as it is.
        mutation mutate;
        // Changes the symbol table, or the fake core's state, before the load, for failures that
        // do not come from the file.
        preparation prepare;
        int result;
        const char *message;
        // Rows that leave out the last two fields get the dummy module and no signature check.
        const char *module = "dummy";
        bool check_signatures = false;
    } rows[] = {
        {"unsigned, with signatures checked",
         [](auto &b, const file_map &) {
             // The span starts at the beginning of b, so cutting b to its length drops the
             // signature, the trailer and the marker together. The assertion on sig.present makes
             // sure that there was something to cut.
             std::span<const uint8_t> module;
             module_signature_part sig;
             std::string why;
             ASSERT_EQ(split_signature(b, module, sig, why), 0) << why;
             ASSERT_TRUE(sig.present);
             b.resize(module.size());
         },
         nullptr, -ENOKEY, "module is not signed", "glowreg", true},
        {"no license", [](auto &b, const file_map &f) { b[f.modinfo("license") + 6] = 'X'; },
         nullptr, -ENOEXEC, "module dummy has no license string"},
        {"empty license", [](auto &b, const file_map &f) { b[f.modinfo("license") + 8] = 0; },
         nullptr, -ENOEXEC, "module dummy has no license string"},
        {"symbol exported twice",
         [](auto &b, const file_map &f) {
             // Gives the second export the symbol and addend of the first for both its value and
             // its name, so the two entries become identical. r_offset is left alone, because it
             // says which entry is filled: changing it as well would leave the second entry
             // without relocations.
             for (size_t field : {offsetof(kernel_symbol, value), offsetof(kernel_symbol, name)}) {
                 Elf64_Rela r = f.rela(KSYMTAB_SECTION, field);
                 size_t at = f.rela_at(KSYMTAB_SECTION, sizeof(kernel_symbol) + field);
                 put(b, at + offsetof(Elf64_Rela, r_info), r.r_info);
                 put(b, at + offsetof(Elf64_Rela, r_addend), r.r_addend);
             }
         },
         nullptr, -EEXIST, "sample_exporter exports sample_debug twice", "sample_exporter"},
        // A copy of the table with one more relocation, at the first
        // export's value, against the second export: applied after the
        // first, it would make the first export the second's address.
        {"two relocations at an export's value",
         [](auto &b, const file_map &f) {
             size_t table = f.relas_of(KSYMTAB_SECTION);
             const elf_section &sh = f.elf.file.sections[table];
             // Keeps the place and addend of the first export's value relocation and takes the
             // symbol and type of the second's. The value is the first field of kernel_symbol, so
             // offset sizeof(kernel_symbol) is the second export's value.
             Elf64_Rela extra = f.rela(KSYMTAB_SECTION, offsetof(kernel_symbol, value));
             extra.r_info = f.rela(KSYMTAB_SECTION, sizeof(kernel_symbol)).r_info;
             // Rounds the file's size up to a multiple of 8 so that the copied table starts
             // aligned: 1001 becomes 1008, while 1008 stays.
             b.resize((b.size() + 7) & ~size_t{7});
             size_t copy = b.size();
             // The source is the pristine file and not b itself, because growing a vector may move
             // its storage and invalidate iterators into it.
             b.insert(b.end(), f.bytes.begin() + static_cast<long>(sh.offset),
                      f.bytes.begin() + static_cast<long>(sh.offset + sh.size));
             const auto *raw = reinterpret_cast<const uint8_t *>(&extra);
             b.insert(b.end(), raw, raw + sizeof extra);
             // The section header now points at the longer copy. The old table stays where it was,
             // so no other offset in the file changes.
             put<uint64_t>(b, f.shdr(table) + offsetof(Elf64_Shdr, sh_offset), copy);
             put<uint64_t>(b, f.shdr(table) + offsetof(Elf64_Shdr, sh_size),
                           sh.size + sizeof extra);
         },
         nullptr, -ENOEXEC, "__ksymtab entry 0 has two relocations at its value",
         "sample_exporter"},
        {"relocation inside an export's name",
         [](auto &b, const file_map &f) {
             // Moves the relocation that fills the first export's name from offset 8 to 12, the
             // 0xc of the expected message, so that it would write across the middle of the
             // pointer.
             put<uint64_t>(b,
                           f.rela_at(KSYMTAB_SECTION, offsetof(kernel_symbol, name)) +
                               offsetof(Elf64_Rela, r_offset),
                           offsetof(kernel_symbol, name) + 4);
         },
         nullptr, -ENOEXEC, "__ksymtab entry 0 has a relocation at 0xc, inside its name",
         "sample_exporter"},
        {"wrong checksum",
         [](auto &b, const file_map &f) { b[f.version_record("consume_skb")] ^= 1; }, nullptr,
         -EINVAL, "disagrees about version of symbol consume_skb"},
        {"missing import", nullptr, [](symbol_table &t) { withdraw_export(t, "consume_skb"); },
         -ENOENT, "unknown symbol consume_skb"},
        {"import without a version record",
         [](auto &b, const file_map &f) { b[f.symbol_name("consume_skb") + 10] = 'X'; }, nullptr,
         -ENOEXEC, "no version record for symbol consume_skX"},
        {"wrong version magic",
         [](auto &b, const file_map &f) { b[f.modinfo("vermagic") + 9] = '9'; }, nullptr, -ENOEXEC,
         "version magic '9.0.0-vorna SMP mod_unload' should be"},
        {"section offset out of range",
         [](auto &b, const file_map &f) {
             // The offset equals the file's size, one past the last byte, so a section with any
             // contents cannot fit.
             put<uint64_t>(b, f.shdr(f.section(".text")) + offsetof(Elf64_Shdr, sh_offset),
                           b.size());
         },
         nullptr, -ENOEXEC, "lies outside the file"},
        {"unsupported relocation",
         [](auto &b, const file_map &f) {
             // The type is the low 32 bits of r_info, which come first in this little-endian file.
             // A 32-bit write thus swaps in type 9 and keeps the symbol index valid, so the symbol
             // checks still pass.
             put<uint32_t>(b, f.first_rela(".rela.text") + offsetof(Elf64_Rela, r_info),
                           R_X86_64_GOTPCREL);
         },
         nullptr, -ENOEXEC, "unsupported relocation type 9"},
        {"unsupported relocation against a section",
         [](auto &b, const file_map &f) {
             // The same change on the relocation at offset 0 of __param, which refers to a section
             // symbol. The message then has to name the section, .rodata, since the symbol has no
             // name of its own.
             put<uint32_t>(b, f.rela_at(PARAM_SECTION, 0) + offsetof(Elf64_Rela, r_info),
                           R_X86_64_GOTPCREL);
         },
         nullptr, -ENOEXEC, "type 9 at __param+0x0 against section .rodata"},
        {"init that fails", nullptr,
         [](symbol_table &) { ASSERT_EQ(rtnl_link_register(&other_dummy), 0); }, -EEXIST,
         "init of dummy failed with error -17"},
        {"call target out of reach", nullptr,
         [](symbol_table &t) {
             // A PLT32 relocation holds a signed 32-bit distance. From a module mapped below 2 GiB
             // to 0x7f0000001000 the distance is far beyond 2^31, so it cannot be stored.
             for (auto &s : t.symbols)
                 if (s.name == "consume_skb")
                     s.address = 0x7f0000001000;
         },
         -ENOEXEC, "R_X86_64_PLT32 value"},
        {"absolute address above 2 GiB", nullptr,
         [](symbol_table &t) {
             // 0x80000000 is one more than 0x7fffffff, the largest value a signed 32-bit field can
             // hold, which makes this the smallest positive address that must be refused.
             for (auto &s : t.symbols)
                 if (s.name == "this_cpu_off")
                     s.address = 0x80000000;
         },
         -ENOEXEC, "R_X86_64_32S value 0x80000000 does not fit"},
        {"absolute address in a section moved above 2 GiB",
         [](auto &b, const file_map &f) {
             // Looks for a sign-extended 32-bit absolute relocation against a section symbol. Its
             // value is the section's address plus the addend, so an addend of 0x7fffffff
             // overflows for any section mapped above address 0, wherever the loader happens to
             // place it.
             for (const auto &rs : f.elf.relocations)
                 if (rs.target == f.section(".text"))
                     for (size_t j = 0; j < rs.relas.size(); ++j)
                         if (rs.relas[j].type == R_X86_64_32S &&
                             ELF64_ST_TYPE(f.elf.symbols[rs.relas[j].sym].sym.info) ==
                                 STT_SECTION) {
                             size_t at = f.elf.file.sections[rs.index].offset +
                                         j * sizeof(Elf64_Rela) + offsetof(Elf64_Rela, r_addend);
                             // The return leaves both loops after the first such relocation; the
                             // failure below is reached when .text has none.
                             return put<int64_t>(b, at, 0x7fffffff);
                         }
             ADD_FAILURE() << "no R_X86_64_32S against a section in .text";
         },
         nullptr, -ENOEXEC, "relocation in .text against section ."},
        {"truncated", [](auto &b, const file_map &) { b.resize(40); }, nullptr, -ENOEXEC,
         "too short"},
        {"not ELF", [](auto &b, const file_map &) { b[0] = 0; }, nullptr, -ENOEXEC,
         "not an ELF file"},
        {"executable, not relocatable",
         [](auto &b, const file_map &) { put<uint16_t>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); },
         nullptr, -ENOEXEC, "not a relocatable object"},
        {"other machine",
         [](auto &b, const file_map &) {
             put<uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), EM_386);
         },
         nullptr, -ENOEXEC, "not an x86-64 object"},
        {"section headers past the end",
         [](auto &b, const file_map &) { put<uint16_t>(b, offsetof(Elf64_Ehdr, e_shnum), 0xfff0); },
         nullptr, -ENOEXEC, "section headers lie outside the file"},
        {"section header size",
         [](auto &b, const file_map &) { put<uint16_t>(b, offsetof(Elf64_Ehdr, e_shentsize), 40); },
         nullptr, -ENOEXEC, "bad section header size"},
        {"name table index",
         [](auto &b, const file_map &f) {
             // Valid indices run from 0 to shnum - 1, so shnum is the first one out of range. The
             // two rows below that overwrite st_shndx use the same boundary.
             put<uint16_t>(b, offsetof(Elf64_Ehdr, e_shstrndx), f.elf.file.hdr.shnum);
         },
         nullptr, -ENOEXEC, "section name table index out of range"},
        {"section name index",
         [](auto &b, const file_map &f) {
             put<uint32_t>(b, f.shdr(1) + offsetof(Elf64_Shdr, sh_name), 0x7fffffff);
         },
         nullptr, -ENOEXEC, "section 1 name index out of range"},
        {"section alignment",
         [](auto &b, const file_map &f) {
             // An alignment has to be a power of two, which 3 is not.
             put<uint64_t>(b, f.shdr(f.section(".text")) + offsetof(Elf64_Shdr, sh_addralign), 3);
         },
         nullptr, -ENOEXEC, "bad alignment"},
        {"string table without terminator",
         [](auto &b, const file_map &f) {
             // Overwrites the final NUL of the string table, without which the last name in it
             // would run on past the section.
             const elf_section &s = f.header(".strtab");
             b[s.offset + s.size - 1] = 'x';
         },
         nullptr, -ENOEXEC, "is not terminated"},
        {"symbol entry size",
         [](auto &b, const file_map &f) {
             // An Elf64_Sym takes 24 bytes; with 16 the entries would be read from the wrong
             // places.
             put<uint64_t>(b, f.shdr(f.elf.symtab) + offsetof(Elf64_Shdr, sh_entsize), 16);
         },
         nullptr, -ENOEXEC, "symbol table has a bad entry size"},
        {"symbol name index",
         [](auto &b, const file_map &f) {
             put<uint32_t>(b,
                           f.symbol_entry(f.symbol("consume_skb")) + offsetof(Elf64_Sym, st_name),
                           0x7fffffff);
         },
         nullptr, -ENOEXEC, "name index out of range"},
        {"symbol section index",
         [](auto &b, const file_map &f) {
             put<uint16_t>(b,
                           f.symbol_entry(f.symbol("init_module")) + offsetof(Elf64_Sym, st_shndx),
                           f.elf.file.hdr.shnum);
         },
         nullptr, -ENOEXEC, "symbol init_module section index out of range"},
        {"section symbol's section index",
         [](auto &b, const file_map &f) {
             put<uint16_t>(b,
                           f.symbol_entry(f.section_symbol(".bss")) + offsetof(Elf64_Sym, st_shndx),
                           f.elf.file.hdr.shnum);
         },
         nullptr, -ENOEXEC, nameless_symbol_out_of_range.c_str()},
        {"relocation symbol index",
         [](auto &b, const file_map &f) {
             // Writes the whole of r_info, pairing the impossible symbol index with a type the
             // loader supports, so that the index is the one thing wrong with it.
             put<uint64_t>(b, f.first_rela(".rela.text") + offsetof(Elf64_Rela, r_info),
                           ELF64_R_INFO(0xffffff, R_X86_64_PLT32));
         },
         nullptr, -ENOEXEC, "symbol index out of range"},
        {"relocation past its section",
         [](auto &b, const file_map &f) {
             // Two bytes before the end of .text, a four-byte patch would cover the last two bytes
             // and two beyond them.
             put<uint64_t>(b, f.first_rela(".rela.text") + offsetof(Elf64_Rela, r_offset),
                           f.header(".text").size - 2);
         },
         nullptr, -ENOEXEC, "patches bytes outside its section"},
        {"module record of another layout",
         [](auto &b, const file_map &f) {
             put<uint32_t>(b, f.data(MODULE_RECORD_SECTION) + offsetof(module, record_size), 100);
         },
         nullptr, -ENOEXEC, "module record does not match"},
        {"module record of another module",
         [](auto &b, const file_map &f) {
             b[f.data(MODULE_RECORD_SECTION) + offsetof(module, name)] = 'X';
         },
         nullptr, -ENOEXEC, "module record does not match"},
    };
    // Later rows must not depend on earlier ones: the fake core and the symbol table are rebuilt
    // every time, because prepare steps withdraw exports, change addresses or register link kinds.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake::reset();
        symbols = core_symbol_table();
        const file_map pristine(read_module(r.module));
        std::vector<uint8_t> file = pristine.bytes;
        // Offsets are always looked up in pristine, so a mutation that makes several changes is
        // not misled by those it has already made.
        if (r.mutate)
            r.mutate(file, pristine);
        if (r.prepare)
            r.prepare(symbols);
        // Without a verify_signature callback the load proceeds with no signature check, so just
        // the row that asks for one installs it.
        load_options opt;
        if (r.check_signatures)
            opt.verify_signature = [](std::span<const uint8_t> module,
                                      const module_signature_part &sig) {
                std::string why;
                return check_module_signature(module, sig, SIGNING_CERT, why);
            };
        // Otherwise a message left by the previous row could satisfy the search below.
        error.clear();
        // EXPECT and not ASSERT, so that a failing row still reaches the clean-up below and the
        // remaining rows still run.
        EXPECT_EQ(load_file(file, opt), r.result);
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        EXPECT_TRUE(symbols.modules.empty());
        if (!loaded.empty()) // loaded against expectation: gone before the next row
            unload(loaded.back().name);
        // Takes back what the "init that fails" row registered, which would otherwise be counted
        // as something left behind by the load.
        if (fake::link_kind_registered("dummy"))
            rtnl_link_unregister(&other_dummy);
        expect_clean();
        EXPECT_EQ(low_mappings_live(), 0);
    }
}

// Tables the loader reads in the module's mapping must be mapped and
// aligned for their records (and writable where the core writes them), and
// every pointer of the parameter and debug call-site tables must point where
// such a pointer may: each row once crashed the loader or a later debug
// query, let it call or store through a stray pointer, or read or store
// misaligned.
TEST_F(module_loader, refuses_unmapped_tables_and_stray_record_pointers) {
    using mutation = std::function<void(std::vector<uint8_t> &, const file_map &)>;
    // These helpers build a mutation from constants. They capture by value, as the returned
    // function runs long after the helper's parameters are gone. Here the allocation bit alone is
    // cleared and the section's other flags are kept.
    auto unallocated = [](const char *section) {
        return mutation([section](std::vector<uint8_t> &b, const file_map &f) {
            size_t at = f.shdr(f.section(section)) + offsetof(Elf64_Shdr, sh_flags);
            put<uint64_t>(b, at, f.header(section).flags & ~SHF_ALLOC);
        });
    };
    // Changes the alignment the header declares and leaves the contents in place, so the expected
    // messages quote the number given here.
    auto aligned_to = [](const char *section, uint64_t align) {
        return mutation([section, align](std::vector<uint8_t> &b, const file_map &f) {
            put<uint64_t>(b, f.shdr(f.section(section)) + offsetof(Elf64_Shdr, sh_addralign),
                          align);
        });
    };
    // The addend of the relocation that fills a field of a table's first
    // record.
    auto field_of = [](const char *table, size_t field, int64_t addend) {
        // A pointer field is filled with the symbol's address plus the addend, and this replaces
        // the addend rather than adding to it. An addend of 8 on ops thus points 8 bytes past the
        // start of its symbol, and 0x1000000 points 16 MiB past it, beyond the small module.
        return mutation([table, field, addend](std::vector<uint8_t> &b, const file_map &f) {
            put<int64_t>(b, f.rela_at(table, field) + offsetof(Elf64_Rela, r_addend), addend);
        });
    };
    auto param_field = [&](size_t field, int64_t addend) {
        return field_of(PARAM_SECTION, field, addend);
    };
    auto debug_field = [&](size_t field, int64_t addend) {
        return field_of(DYNDBG_SECTION, field, addend);
    };
    struct row {
        const char *what;
        const char *module;
        mutation mutate;
        // Passed to the load. Rows that give "numdummies=2" make the loader look up the parameter
        // and store a value, the step at which a bad table entry would be used.
        const char *params;
        const char *message;
    } rows[] = {
        {"export table without SHF_ALLOC", "sample_exporter", unallocated(KSYMTAB_SECTION), "",
         "section __ksymtab is not allocated (no SHF_ALLOC)"},
        {"parameter table without SHF_ALLOC", "dummy", unallocated(PARAM_SECTION), "numdummies=2",
         "section __param is not allocated (no SHF_ALLOC)"},
        {"debug table without SHF_ALLOC", "sample_exporter", unallocated(DYNDBG_SECTION), "",
         "section __dyndbg is not allocated (no SHF_ALLOC)"},
        {"debug table without SHF_WRITE", "sample_exporter",
         [](std::vector<uint8_t> &b, const file_map &f) {
             // The section stays allocated, so this reaches the writability check and not the one
             // for SHF_ALLOC.
             size_t at = f.shdr(f.section(DYNDBG_SECTION)) + offsetof(Elf64_Shdr, sh_flags);
             put<uint64_t>(b, at, f.header(DYNDBG_SECTION).flags & ~SHF_WRITE);
         },
         "", "section __dyndbg is not writable (no SHF_WRITE)"},
        {"export table aligned to 1", "sample_exporter", aligned_to(KSYMTAB_SECTION, 1), "",
         "section __ksymtab is aligned to 1, its records to 8"},
        {"parameter table aligned to 2", "dummy", aligned_to(PARAM_SECTION, 2), "numdummies=2",
         "section __param is aligned to 2, its records to 8"},
        {"debug table aligned to 4", "sample_exporter", aligned_to(DYNDBG_SECTION, 4), "",
         "section __dyndbg is aligned to 4, its records to 8"},
        {"module record aligned to 1", "dummy", aligned_to(MODULE_RECORD_SECTION, 1), "",
         "section .module_record is aligned to 1, its records to 8"},
        {"operations moved 0x800 on", "dummy", param_field(offsetof(kernel_param, ops), 0x800),
         "numdummies=2",
         "parameter table entry 0 (numdummies) has operations that are not the core's"},
        {"operations 8 bytes into the core's", "dummy", param_field(offsetof(kernel_param, ops), 8),
         "", "parameter table entry 0 (numdummies) has operations that are not the core's"},
        {"name outside the module", "dummy", param_field(offsetof(kernel_param, name), 0x1000000),
         "", "parameter table entry 0 has a name outside the module"},
        {"module record of another module", "dummy", param_field(offsetof(kernel_param, mod), 8),
         "", "parameter table entry 0 (numdummies) names another module"},
        {"value outside the module", "dummy", param_field(offsetof(kernel_param, arg), 0x1000000),
         "numdummies=2", "parameter table entry 0 (numdummies) has a value outside the module's"},
        {"value misaligned", "dummy", param_field(offsetof(kernel_param, arg), 1), "numdummies=2",
         "parameter table entry 0 (numdummies) has a misaligned value"},
        {"value in the module's code", "dummy",
         [](std::vector<uint8_t> &b, const file_map &f) {
             // Makes the parameter's value point at init_module: inside the module, but in code. A
             // check that accepted any address within the module would let this through, and the
             // store would go to a read-only page.
             size_t at = f.rela_at(PARAM_SECTION, offsetof(kernel_param, arg));
             uint64_t info;
             std::memcpy(&info, b.data() + at + offsetof(Elf64_Rela, r_info), sizeof info);
             // Replaces the symbol and keeps the relocation's type. The addend is then set to 0
             // because the old one was an offset from the previous symbol.
             put<uint64_t>(b, at + offsetof(Elf64_Rela, r_info),
                           ELF64_R_INFO(f.symbol("init_module"), ELF64_R_TYPE(info)));
             put<int64_t>(b, at + offsetof(Elf64_Rela, r_addend), 0);
         },
         "numdummies=2", "parameter table entry 0 (numdummies) has a value outside the module's"},
        {"call site's module name outside the module", "sample_exporter",
         debug_field(offsetof(_ddebug, modname), 0x1000000), "",
         "debug call-site table entry 0 has a module name outside the module"},
        {"call site's function name outside the module", "sample_exporter",
         debug_field(offsetof(_ddebug, function), 0x1000000), "",
         "debug call-site table entry 0 has a function name outside the module"},
        {"call site's file name outside the module", "sample_exporter",
         debug_field(offsetof(_ddebug, filename), 0x1000000), "",
         "debug call-site table entry 0 has a file name outside the module"},
        {"call site's format outside the module", "sample_exporter",
         debug_field(offsetof(_ddebug, format), 0x1000000), "",
         "debug call-site table entry 0 has a format outside the module"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake::reset();
        symbols = core_symbol_table();
        const file_map pristine(read_module(r.module));
        std::vector<uint8_t> file = pristine.bytes;
        r.mutate(file, pristine);
        error.clear();
        // All these rows expect the same code, so it is the message that tells which check refused
        // the file.
        EXPECT_EQ(load_file(file, r.params), -ENOEXEC);
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        EXPECT_TRUE(symbols.modules.empty());
        if (!loaded.empty())
            unload(loaded.back().name);
        expect_clean();
    }
}

// The loader target's kept crash inputs are byte changes at fixed offsets
// of the module files; each must still reach the check that refuses it, or
// it guards nothing once a module's layout moves. Read as the target reads
// them: the first byte picks the module, the second's low bit the
// parameters, then (offset low, offset high, value) changes.
TEST_F(module_loader, kept_fuzz_inputs_still_reach_their_checks) {
    const struct {
        const char *input;
        const char *message;
    } rows[] = {
        {"regress_ksymtab_not_alloc", "section __ksymtab is not allocated"},
        {"regress_param_not_alloc", "section __param is not allocated"},
        {"regress_ksymtab_aligned_to_1", "section __ksymtab is aligned to 1"},
        {"regress_param_ops_0x800", "entry 0 (numdummies) has operations that are not the core's"},
        {"regress_param_value_misaligned", "entry 0 (numdummies) has a misaligned value"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.input);
        // LOADER_FUZZ_CORPUS must be a string literal, since it is joined to "/" by the compiler.
        const std::string path = std::string(LOADER_FUZZ_CORPUS "/") + r.input;
        const std::vector<uint8_t> in = read_fixture(path.c_str());
        // Two selecting bytes and one three-byte change are the least that can alter a module.
        ASSERT_GE(in.size(), 5u);
        const std::vector<uint8_t> pristine =
            read_module(in[0] == 'D' ? "dummy" : "sample_exporter");
        fake::reset();
        symbols = core_symbol_table();
        loaded_module m;
        load_options opt;
        // The dry run still has to reach the table and parameter checks, but runs no module code
        // even if an input no longer trips its check.
        opt.dry_run = true;
        // The parameters mix a settable one, an unknown one and one without a value.
        // "numdummies=3" matters for the two numdummies rows, whose damaged fields are those used
        // to set it.
        opt.params = in[1] & 1 ? "numdummies=3 bogus=1 flag" : "";
        // The final 2 makes the changes start after the two selecting bytes.
        EXPECT_EQ(
            load_module(fuzz_file(&pristine, in.data(), in.size(), 2), opt, symbols, m, error),
            -ENOEXEC);
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        EXPECT_EQ(low_mappings_live(), 0);
    }
}

// A dry run goes as far as a load does before init, then leaves nothing:
// no module code ran, nothing is mapped or registered.
TEST_F(module_loader, dry_run_checks_and_links_without_running_the_module) {
    loaded_module m;
    load_options opt;
    opt.dry_run = true;
    opt.params = "numdummies=2";
    EXPECT_EQ(load_module(read_module("dummy"), opt, symbols, m, error), 0) << error;
    // With no record there is nothing to unload, so m can be used again below without
    // unload_module.
    EXPECT_EQ(m.record, nullptr);
    // Two devices were asked for, so an empty list shows that init did not run.
    EXPECT_TRUE(fake::allocated_netdevs().empty());
    EXPECT_TRUE(symbols.modules.empty());
    expect_clean();
    EXPECT_EQ(low_mappings_live(), 0);
    // Parameter values are parsed in a dry run too, so a bad one is refused just as in a real
    // load.
    opt.params = "numdummies=two";
    EXPECT_EQ(load_module(read_module("dummy"), opt, symbols, m, error), -EINVAL);
    EXPECT_EQ(low_mappings_live(), 0);
    // A real load afterwards is unaffected.
    ASSERT_EQ(load("dummy"), 0) << error;
    // Without parameters the module creates one device, so a count of 1 also shows that the
    // "numdummies=2" of the dry run left no trace.
    EXPECT_EQ(fake::netdevs().size(), 1u);
}

TEST_F(module_loader, sets_parameters_and_refuses_bad_values) {
    // The unknown parameter comes first to show that it is logged and skipped without stopping the
    // one after it from being set.
    ASSERT_EQ(load("dummy", "bogus=1 numdummies=2"), 0) << error;
    EXPECT_EQ(fake::netdevs().size(), 2u);
    EXPECT_EQ(fake::log_count("dummy: unknown parameter 'bogus' ignored", 4), 1);
    ASSERT_EQ(unload("dummy"), 0) << error;

    // A value that is not a number, a parameter with no value, and a number too large for 32 bits
    // (99999999999 against a maximum of 4294967295).
    for (const char *params : {"numdummies=two", "numdummies", "numdummies=99999999999"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(load("dummy", params), -EINVAL);
        EXPECT_NE(error.find("for parameter 'numdummies'"), std::string::npos) << error;
        expect_clean();
        EXPECT_EQ(low_mappings_live(), 0);
    }
}

TEST_F(module_loader, refuses_a_module_loaded_already) {
    ASSERT_EQ(load("dummy"), 0) << error;
    EXPECT_EQ(load("dummy"), -EEXIST);
    // The one remaining mapping belongs to the first load: the refused one must neither add a
    // mapping nor take the existing one away.
    EXPECT_EQ(low_mappings_live(), 1);
}

// The permissions of the mapping that holds addr, from /proc/self/maps.
std::string permissions_of(uint64_t addr) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long long lo, hi;
        // Four permission letters and the terminating NUL; the %4s below keeps sscanf within that.
        char perms[5] = {};
        // The end address in a maps line is exclusive, hence the strict comparison with hi.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, perms) == 3 && addr >= lo &&
            addr < hi)
            return perms;
    }
    // An address in no mapping gives an empty string, which equals none of the expected
    // permissions.
    return "";
}

// The sections differ by what is done with them: code is executable but not writable, constants
// and the parameter table are read-only, and data, the module record and .bss are writable but not
// executable. The trailing p marks a private mapping.
TEST_F(module_loader, maps_code_read_only_and_executable_below_2_gib) {
    ASSERT_EQ(load("dummy"), 0) << error;
    const loaded_module &m = *find("dummy");
    struct row {
        const char *section;
        const char *perms;
    } rows[] = {
        {".text", "r-xp"}, {".rodata", "r--p"},        {"__param", "r--p"},
        {".data", "rw-p"}, {".module_record", "rw-p"}, {".bss", "rw-p"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.section);
        uint64_t at = section_address(m, r.section);
        // Stops the test if the section was not found or not mapped, as 0 would pass the limit
        // check below.
        ASSERT_NE(at, 0u);
        EXPECT_LT(at, low_limit);
        EXPECT_EQ(permissions_of(at), r.perms);
    }
}

// A signature: the bytes, the trailer, the marker.
std::vector<uint8_t> with_signature(std::vector<uint8_t> file, uint32_t sig_len,
                                    const std::string &signature) {
    // sig_len is given apart from the signature so that a caller can claim a length the bytes do
    // not have.
    file.insert(file.end(), signature.begin(), signature.end());
    module_signature ms{};
    ms.id_type = MODULE_SIG_ID_PKCS7;
    // The trailer stores the length big-endian, so on this little-endian machine it is swapped: 9
    // is stored as the bytes 0, 0, 0, 9.
    ms.sig_len = __builtin_bswap32(sig_len);
    const auto *p = reinterpret_cast<const uint8_t *>(&ms);
    file.insert(file.end(), p, p + sizeof ms);
    const char marker[] = MODULE_SIG_MARKER;
    // The array includes the terminating NUL, which is not part of the marker in the file; hence
    // the - 1.
    file.insert(file.end(), marker, marker + sizeof marker - 1);
    return file;
}

TEST_F(module_loader, splits_off_an_appended_signature_for_its_checker) {
    auto file = with_signature(read_module("dummy"), 9, "SIGNATURE");
    loaded_module m;
    load_options opt;
    std::string seen;
    // Accepts the file if the module part is exactly as long as the file before anything was
    // appended, which shows that signature, trailer and marker were all split off.
    opt.verify_signature = [&](std::span<const uint8_t> mod, const module_signature_part &sig) {
        seen.assign(sig.signature.begin(), sig.signature.end());
        return mod.size() == read_module("dummy").size() ? 0 : -EINVAL;
    };
    ASSERT_EQ(load_module(file, opt, symbols, m, error), 0) << error;
    EXPECT_TRUE(m.signature_present);
    EXPECT_EQ(seen, "SIGNATURE");
    // Unloaded here because the same m and symbol table serve the next load, where "already
    // loaded" would otherwise be a possible reason for refusal.
    ASSERT_EQ(unload_module(m, symbols, error), 0) << error;

    opt.verify_signature = [](std::span<const uint8_t>, const module_signature_part &) {
        return -EPERM;
    };
    // The checker's own error code comes back unchanged, while the message is the loader's.
    EXPECT_EQ(load_module(file, opt, symbols, m, error), -EPERM);
    EXPECT_EQ(error, "module signature rejected");

    // The trailer claims 1 GiB where three bytes were appended. No checker is passed here, so the
    // refusal comes from comparing the length with the file and not from a signature check.
    EXPECT_EQ(load_file(with_signature(read_module("dummy"), 1u << 30, "SIG")), -EBADMSG);
    EXPECT_NE(error.find("does not fit the file"), std::string::npos) << error;
    expect_clean();
    EXPECT_EQ(low_mappings_live(), 0);
}

} // namespace
