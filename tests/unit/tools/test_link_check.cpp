// The post-link rules, on the real protected-mode link (with one run-time
// fix-up added, which the image's own link does not need) and on copies of it
// with one rule broken each.
#include "tools/link_check.h"

#include "tests/unit/tools/joined_messages.h"
#include "tools/byte_order.h"
#include "tools/elf64_reader.h"
#include "tools/tool_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <functional>

namespace {

// Loads a linked ELF once and runs check_linked_image on it, first unchanged and then on private
// copies with a few bytes altered. The helpers turn a section or symbol name into the file offset
// of its table entry, and the mutations write through those offsets. Each copy is parsed again
// after the change, so a mutation must leave a readable ELF that breaks just a link rule.
const byte_buffer &real_elf() {
    static const byte_buffer b = [] {
        byte_buffer f;
        // Throws because the gtest ASSERT macros cannot be used in a function that returns a
        // value.
        if (!read_file(PM_ELF_PATH, f).empty())
            throw std::runtime_error("cannot read " PM_ELF_PATH);
        return f;
    }();
    return b;
}

elf_named_file parsed(const byte_buffer &b) {
    elf_named_file f;
    const std::string error = elf_parse_named(b, f);
    if (!error.empty())
        throw std::runtime_error(error);
    return f;
}

// File offsets of things to break.
size_t section_header_offset(const byte_buffer &b, const std::string &name) {
    elf_named_file f = parsed(b);
    Elf64_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    // Names are stored in section header order, so the index of a name is also the index of its
    // header in the file.
    for (size_t i = 0; i < f.section_names.size(); i++)
        if (f.section_names[i] == name)
            return eh.e_shoff + i * sizeof(Elf64_Shdr);
    throw std::runtime_error("no section " + name);
}

size_t first_rela_offset(const byte_buffer &b) {
    // The temporary parse lives until offset has been read. The section must exist, which
    // RealLinkPasses checks.
    return elf_find_section(parsed(b), ".rela.dyn")->offset;
}

size_t symbol_entry_offset(const byte_buffer &b, const std::string &name) {
    elf_named_file f = parsed(b);
    const elf_section *symtab = elf_find_section(f, ".symtab");
    for (size_t i = 0; i < f.symbols.size(); i++)
        if (f.symbols[i].name == name)
            return symtab->offset + i * sizeof(Elf64_Sym);
    throw std::runtime_error("no symbol " + name);
}

const struct {
    const char *name;
    std::function<void(byte_buffer &)> apply;
    const char *expected;
} mutations[] = {
    {"absolute 64-bit relocation",
     [](byte_buffer &b) {
         // The info word at byte 8 holds the type in its low half and the symbol in its high half,
         // so this stores type 1 with symbol 0.
         size_t r = first_rela_offset(b);
         store_le<uint64_t>(&b[r + 8], R_X86_64_64);
     },
     "dynamic relocation type 1"},
    {"fix-up aimed into read-only data",
     [](byte_buffer &b) {
         // The first 8 bytes of the entry are the address to be fixed up.
         store_le<uint64_t>(&b[first_rela_offset(b)],
                            elf_find_symbol(parsed(b), "kernel_info")->value);
     },
     "non-writable section"},
    {"fix-up aimed at a GOT entry",
     [](byte_buffer &b) {
         // Rename the data section to ".got": its fix-ups then sit in a GOT.
         elf_named_file f = parsed(b);
         uint32_t name = load_le<uint32_t>(&b[section_header_offset(b, ".data")]);
         // Five bytes include the NUL, so the new name ends inside the space of the old one.
         std::memcpy(&b[elf_find_section(f, ".shstrtab")->offset + name], ".got", 5);
     },
     "GOT entry needs a run-time address"},
    {"target without its addend",
     [](byte_buffer &b) {
         elf_named_file f = parsed(b);
         // The fix-up address is virtual. Subtracting the section's address and adding its file
         // offset finds the byte, and flipping one bit there makes the stored value differ from
         // the addend.
         uint64_t target = load_le<uint64_t>(&b[first_rela_offset(b)]);
         const elf_section *data = elf_find_section(f, ".data");
         b[data->offset + (target - data->addr)] ^= 1;
     },
     "not its addend"},
    {"unresolved symbol",
     [](byte_buffer &b) {
         // Byte 6 of a symbol entry is its 16-bit section index.
         store_le<uint16_t>(&b[symbol_entry_offset(b, "kernel_info") + 6], SHN_UNDEF);
     },
     "unresolved symbol kernel_info"},
    {"constructor table",
     [](byte_buffer &b) {
         // Byte 4 of a section header is its type. The name stays .rodata, so the type alone must
         // give the table away.
         store_le<uint32_t>(&b[section_header_offset(b, ".rodata") + 4], SHT_INIT_ARRAY);
     },
     "static constructors"},
};

TEST(LinkCheck, RealLinkPasses) {
    auto errors = check_linked_image(parsed(real_elf()));
    EXPECT_TRUE(errors.empty()) << joined(errors);
    // Without this section the pass above would say nothing about run-time fix-ups, and the
    // relocation mutations would have no entry to change.
    EXPECT_NE(elf_find_section(parsed(real_elf()), ".rela.dyn"), nullptr);
    byte_buffer image;
    ASSERT_TRUE(read_file(IMAGE_PM_ELF_PATH, image).empty());
    errors = check_linked_image(parsed(image));
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST(LinkCheck, ReportsEachBrokenRule) {
    for (const auto &m : mutations) {
        byte_buffer b = real_elf();
        m.apply(b);
        auto errors = check_linked_image(parsed(b));
        EXPECT_NE(joined(errors).find(m.expected), std::string::npos)
            << m.name << ": expected \"" << m.expected << "\", got:\n"
            << joined(errors);
    }
}

} // namespace
