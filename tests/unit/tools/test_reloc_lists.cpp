// Tests of the relocation lists: sorting, refusals and the blob's layout.
#include "tools/reloc_lists.h"

#include <gtest/gtest.h>

#include "elf_fixture.h"

namespace {
// Chains the three steps that turn a fixture into lists, parsing, layout analysis and collection,
// and returns the first error. A test that expects a refusal from collect_relocs therefore matches
// on message text, since an error from an earlier step would come back the same way.
std::string collect(const fixture_options &o, reloc_lists &out) {
    elf_file f;
    std::string err = elf_parse(make_core_elf(o), f);
    if (!err.empty())
        return err;
    core_layout l;
    if (!(err = analyse_core(f, l)).empty())
        return err;
    return collect_relocs(f, l, out);
}

// Numeric x86-64 ELF relocation types, spelled out so that the expected messages, such as
// "unsupported relocation type 9", can be checked against them.
constexpr uint32_t R_64 = 1, R_PC32 = 2, R_PLT32 = 4, R_GOTPCREL = 9, R_32 = 10, R_32S = 11,
                   R_PC64 = 24;

TEST(reloc_lists, sorts_each_kind_into_its_list) {
    fixture_options o;
    // The first two entries are given in descending address order on purpose: the expected abs64
    // list is ascending, so the test also pins the sorting. Type 0 at the end is the no-op
    // relocation and must add nothing to the lists.
    o.text_relocs = {
        {FIX_TEXT_VADDR + 0x40, R_64, FIX_SYM_TEXT}, // section symbol: moves
        {FIX_TEXT_VADDR + 0x10, R_64, FIX_SYM_ANCHOR},
        {FIX_TEXT_VADDR + 0x20, R_64, FIX_SYM_ABS},   // absolute value: stays
        {FIX_TEXT_VADDR + 0x30, R_PC32, FIX_SYM_ABS}, // distance to a fixed symbol: inverse
        {FIX_TEXT_VADDR + 0x34, R_PLT32, FIX_SYM_UNDEF},
        {FIX_TEXT_VADDR + 0x38, R_PC32, FIX_SYM_ANCHOR}, // distance inside the core: stays
        {FIX_TEXT_VADDR + 0x50, R_32S, FIX_SYM_ANCHOR},
        {FIX_TEXT_VADDR + 0x54, R_32, FIX_SYM_TEXT},
        {FIX_TEXT_VADDR + 0x58, R_32S, FIX_SYM_ABS},
        {FIX_TEXT_VADDR + 0x5c, R_PC64, FIX_SYM_ANCHOR},
        {FIX_TEXT_VADDR + 0x60, 0, 0},
    };
    // Relocations of sections that are not loaded are not the loader's business.
    o.debug_relocs = {{0x10, R_64, FIX_SYM_ANCHOR}, {0x20, R_GOTPCREL, FIX_SYM_ANCHOR}};
    reloc_lists l;
    ASSERT_EQ(collect(o, l), "");
    // Entries are the low 32 bits of the field's virtual address, so the field at FIX_TEXT_VADDR +
    // 0x10 is expected as 0x81001010. The one against the absolute symbol at + 0x20 must not
    // appear.
    EXPECT_EQ(l.abs64, (std::vector<uint32_t>{0x81001010, 0x81001040}));
    EXPECT_EQ(l.inverse32, (std::vector<uint32_t>{0x81001030, 0x81001034}));
    EXPECT_EQ(l.abs32, (std::vector<uint32_t>{0x81001050, 0x81001054}));
}

TEST(reloc_lists, refuses_what_the_loader_cannot_apply) {
    struct refuse_case {
        const char *name;
        elf_reloc reloc;
        const char *message;
        uint32_t rela_info = FIX_SEC_TEXT;
    } cases[] = {
        {"GOT-relative",
         {FIX_TEXT_VADDR, R_GOTPCREL, FIX_SYM_ANCHOR},
         "unsupported relocation R_X86_64_GOTPCREL at 0xffffffff81001000"},
        {"64-bit distance to a fixed symbol",
         {FIX_TEXT_VADDR, R_PC64, FIX_SYM_ABS},
         "unsupported relocation R_X86_64_PC64"},
        {"thread-local", {FIX_TEXT_VADDR, 23, FIX_SYM_ANCHOR}, "R_X86_64_TPOFF32"},
        {"last named kind", {FIX_TEXT_VADDR, 42, FIX_SYM_ANCHOR}, "R_X86_64_REX_GOTPCRELX"},
        {"a number no kind has",
         {FIX_TEXT_VADDR, 43, FIX_SYM_ANCHOR},
         "unsupported relocation type 43 at"},
        {"applies to the section after the last",
         {FIX_TEXT_VADDR, R_64, FIX_SYM_ANCHOR},
         "applies to a section out of range",
         FIX_SEC_SHSTRTAB + 1},
        {"symbol out of range", {FIX_TEXT_VADDR, R_64, 9}, "symbol 9 out of range"},
        {"in the zero-initialised data", {FIX_BSS_VADDR, R_64, FIX_SYM_ANCHOR}, "outside the core"},
        {"straddling the bound", {FIX_BSS_VADDR - 4, R_64, FIX_SYM_ANCHOR}, "outside the core"},
        {"below the core", {0xffffffff80fff000ull, R_32S, FIX_SYM_ANCHOR}, "outside the core"},
        {"low address", {0x1001000, R_64, FIX_SYM_ANCHOR}, "outside the core"},
    };
    for (const auto &c : cases) {
        fixture_options o;
        o.text_relocs = {c.reloc};
        o.text_rela_info = c.rela_info;
        reloc_lists l;
        const std::string err = collect(o, l);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

TEST(reloc_lists, last_field_before_the_bound_is_accepted) {
    fixture_options o;
    // Both fields end exactly at the bound: 0x81002ffc + 4 and 0x81002ff8 + 8 each give
    // 0x81003000. This is the accepting side of the straddling case above.
    o.text_relocs = {{FIX_BSS_VADDR - 4, R_32S, FIX_SYM_ANCHOR},
                     {FIX_BSS_VADDR - 8, R_64, FIX_SYM_ANCHOR}};
    reloc_lists l;
    ASSERT_EQ(collect(o, l), "");
    EXPECT_EQ(l.abs32, (std::vector<uint32_t>{0x81002ffc}));
    EXPECT_EQ(l.abs64, (std::vector<uint32_t>{0x81002ff8}));
}

TEST(reloc_lists, round_trip_through_the_blob) {
    const reloc_lists cases[] = {
        {},
        {{0x81000010}, {}, {}},
        {{}, {}, {0x81000020, 0x81000024}},
        {{0x81000008, 0x81000100}, {0x81000200}, {0x81000300, 0x81000304, 0x81000308}},
    };
    for (const reloc_lists &in : cases) {
        const std::vector<uint8_t> blob = encode_reloc_lists(in);
        // Each list costs one terminating 0 word besides its entries, so the blob has 3 extra
        // words. The last case holds 2 + 1 + 3 entries and takes 4 * 9 = 36 bytes.
        ASSERT_EQ(blob.size(), 4 * (3 + in.abs64.size() + in.inverse32.size() + in.abs32.size()));
        reloc_lists out;
        ASSERT_EQ(decode_reloc_lists(blob, out), "");
        EXPECT_EQ(out.abs64, in.abs64);
        EXPECT_EQ(out.inverse32, in.inverse32);
        EXPECT_EQ(out.abs32, in.abs32);
    }
}

TEST(reloc_lists, blob_layout_read_backwards) {
    const std::vector<uint8_t> blob =
        encode_reloc_lists({{0x81000001}, {0x81000002}, {0x81000003}});
    // Each list is preceded by its 0 word, in the order abs64, inverse32, abs32. A reader starting
    // at the last word meets the 32-bit entries first and stops each list at a 0.
    const std::vector<uint8_t> expected = {0, 0, 0, 0,    1, 0, 0, 0x81, 0, 0, 0, 0,
                                           2, 0, 0, 0x81, 0, 0, 0, 0,    3, 0, 0, 0x81};
    EXPECT_EQ(blob, expected);
}

// Read from the end, a valid blob uses up exactly three 0 words. Without the leading 0, the first
// list runs into the start of the blob; with the words 5, 0, 0, 0 the three lists end early and
// the 5 is left over.
TEST(reloc_lists, refuses_malformed_blobs) {
    struct blob_case {
        const char *name;
        std::vector<uint8_t> blob;
        const char *message;
    } cases[] = {
        {"empty", {}, "terminating 0"},
        {"odd size", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "whole number"},
        {"two lists only", {0, 0, 0, 0, 0, 0, 0, 0}, "terminating 0"},
        {"no leading 0", {1, 0, 0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}, "terminating 0"},
        {"stray words", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "stray"},
    };
    for (const auto &c : cases) {
        reloc_lists out;
        const std::string err = decode_reloc_lists(c.blob, out);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}
} // namespace
