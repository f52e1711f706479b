// mkrelocs as the build runs it: bad input ends with a message, a nonzero
// status and no output file.
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "tool_run.h"
#include "tools/reloc_lists.h"

namespace {
namespace fs = std::filesystem;

// Runs the mkrelocs binary on fixture cores written to a scratch directory. A good core must give
// a file that decode_reloc_lists reads back into the expected addresses. A bad one must give a
// nonzero status and a message, and must take any earlier output file with it.
std::string mkrelocs(const fs::path &in, const fs::path &out) {
    return std::string(MKRELOCS_PATH) + " '" + in.string() + "' '" + out.string() + "'";
}

TEST(mkrelocs, writes_the_lists) {
    const fs::path dir = scratch_dir("mkrelocs-ok");
    fixture_options o;
    // Type 1 is a 64-bit absolute address, which grows as the core moves up. Type 2 is relative to
    // the instruction; against an absolute symbol, which stays put, the distance shrinks by the
    // same amount, hence the inverse list.
    o.text_relocs = {{FIX_TEXT_VADDR + 8, 1, FIX_SYM_ANCHOR},
                     {FIX_TEXT_VADDR + 0x20, 2, FIX_SYM_ABS}};
    write_bytes(dir / "core.elf", make_core_elf(o));
    const tool_run r = run_tool(mkrelocs(dir / "core.elf", dir / "out"), dir);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    reloc_lists l;
    ASSERT_EQ(decode_reloc_lists(read_bytes(dir / "out"), l), "");
    EXPECT_EQ(l.abs64, (std::vector<uint32_t>{0x81001008}));
    EXPECT_EQ(l.inverse32, (std::vector<uint32_t>{0x81001020}));
    EXPECT_TRUE(l.abs32.empty());
    fs::remove_all(dir);
}

TEST(mkrelocs, bad_input_leaves_no_output) {
    struct bad_case {
        const char *name;
        std::vector<uint8_t> input;
        const char *message;
    };
    fixture_options unsupported, outside, no_relocs;
    no_relocs.relocation_sections = false;
    unsupported.text_relocs = {{FIX_TEXT_VADDR, 9, FIX_SYM_ANCHOR}};
    outside.text_relocs = {{FIX_BSS_VADDR + 0x10, 1, FIX_SYM_ANCHOR}};
    std::vector<uint8_t> elf32 = make_core_elf(fixture_options{});
    elf32[4] = 1;
    const bad_case cases[] = {
        {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "too small"},
        {"ELF32", elf32, "not an ELF64"},
        {"unsupported relocation", make_core_elf(unsupported),
         "unsupported relocation R_X86_64_GOTPCREL"},
        {"linked without --emit-relocs", make_core_elf(no_relocs),
         "carries no relocation sections: link it with --emit-relocs"},
        {"relocation outside the core", make_core_elf(outside), "outside the core"},
    };
    for (const bad_case &c : cases) {
        const fs::path dir = scratch_dir("mkrelocs-bad");
        write_bytes(dir / "core.elf", c.input);
        write_bytes(dir / "out", {1, 2, 3}); // a stale output from an earlier run
        const tool_run r = run_tool(mkrelocs(dir / "core.elf", dir / "out"), dir);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.stderr_text.find(c.message), std::string::npos)
            << c.name << ": " << r.stderr_text;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << c.name;
        fs::remove_all(dir);
    }
}
} // namespace
