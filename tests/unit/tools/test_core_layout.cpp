// Tests of what the loader needs to know about a core ELF, and of the cores it refuses.
#include "tools/core_layout.h"

#include <functional>
#include <gtest/gtest.h>

#include "elf_fixture.h"

namespace {
// Builds small core ELFs with make_core_elf, parses them with elf_parse and hands the result to
// analyse_core, which returns an empty string on success and a message on refusal. The accepted
// cores pin down the computed sizes, which count from the load address 0x1000000. Each refused
// core departs from the default fixture in one respect and must still parse, so the refusal can
// come only from the layout rules.
TEST(core_layout, sizes_of_the_fixture) {
    elf_file f;
    ASSERT_EQ(elf_parse(make_core_elf(fixture_options{}), f), "");
    core_layout l;
    ASSERT_EQ(analyse_core(f, l), "");
    EXPECT_EQ(l.mem_size, 0x4000u);    // data segment ends its zero-initialised part at 0x1004000
    EXPECT_EQ(l.reloc_bound, 0x3000u); // file bytes end at 0x1003000
    EXPECT_EQ(l.text_size, 0x2000u);
    EXPECT_EQ(l.entry_offset, 0x1000u);
    EXPECT_EQ(l.file_end, 0x3000u);
}

TEST(core_layout, text_size_is_page_rounded) {
    fixture_options o;
    o.segments[0].memsz = 0x1234;
    // filesz goes down with memsz because elf_parse refuses a segment with more file bytes than
    // memory. 0x1234 then rounds up to two pages, 0x2000.
    o.segments[0].filesz = 0x1234;
    elf_file f;
    ASSERT_EQ(elf_parse(make_core_elf(o), f), "");
    core_layout l;
    ASSERT_EQ(analyse_core(f, l), "");
    EXPECT_EQ(l.text_size, 0x2000u);
}

TEST(core_layout, refuses_cores_the_loader_cannot_place) {
    struct layout_case {
        const char *name;
        std::function<void(fixture_options &)> change;
        const char *message;
    } cases[] = {
        {"relocatable object", [](auto &o) { o.type = 1; }, "not an executable"},
        {"other machine", [](auto &o) { o.machine = 3; }, "not an x86-64"},
        {"4 KiB alignment", [](auto &o) { o.segments[1].align = 0x1000; },
         "not a multiple of 2 MiB"},
        {"linked without --emit-relocs", [](auto &o) { o.relocation_sections = false; },
         "carries no relocation sections: link it with --emit-relocs"},
        {"below 16 MiB",
         [](auto &o) {
             o.segments[0].paddr = 0x800000;
             o.segments[0].vaddr = 0xffffffff80800000ull;
         },
         "lowest load address must be 16 MiB"},
        {"first byte at 32 MiB",
         [](auto &o) {
             for (auto &s : o.segments) {
                 s.paddr += 0x1000000;
                 s.vaddr += 0x1000000;
             }
             o.entry += 0x1000000;
         },
         "the core's lowest load address must be 16 MiB (0x1000000), not 0x2000000"},
        {"not the kernel mapping", [](auto &o) { o.segments[1].vaddr = 0xffffffff82002000ull; },
         "kernel mapping"},
        {"100 MiB gap between segments",
         [](auto &o) {
             o.segments[1].paddr += 0x6400000;
             o.segments[1].vaddr += 0x6400000;
         },
         "segment 1: lies 0x6402000 bytes above the core's first byte but at file offset 0x2000"},
        {"segments out of file order", [](auto &o) { std::swap(o.segments[0], o.segments[1]); },
         "earlier segment"},
        {"segment moved onto another",
         [](auto &o) {
             o.segments[1].paddr = 0x1001000;
             o.segments[1].vaddr = 0xffffffff81001000ull;
         },
         "segments 0 and 1 overlap in memory: [0x1000000, 0x1002000) and [0x1001000, 0x1003000)"},
        {"no loadable segment",
         [](auto &o) {
             for (auto &s : o.segments)
                 s.type = 4;
         },
         "no loadable"},
        {"virtual entry", [](auto &o) { o.entry = 0xffffffff81001000ull; },
         "is not a physical address"},
        {"entry past the end", [](auto &o) { o.entry = 0x1004000; }, "is not a physical address"},
        {"entry in .bss", [](auto &o) { o.entry = 0x1003800; },
         "entry point 0x1003800 does not lie in the file-backed bytes of an executable load "
         "segment"},
        {"entry in the gap between segments",
         [](auto &o) {
             o.segments[0].filesz = o.segments[0].memsz = 0x1000;
             o.entry = 0x1001800;
         },
         "does not lie in the file-backed bytes"},
        {"entry in a data segment", [](auto &o) { o.entry = 0x1002010; },
         "does not lie in the file-backed bytes"},
    };
    for (const auto &c : cases) {
        fixture_options o;
        c.change(o);
        elf_file f;
        ASSERT_EQ(elf_parse(make_core_elf(o), f), "") << c.name;
        core_layout l;
        const std::string err = analyse_core(f, l);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

// The code segment holds [16 MiB, 16 MiB + 0x2000): its first and its last
// byte are entry points the loader can jump to.
TEST(core_layout, entry_on_the_first_or_last_code_byte_is_accepted) {
    for (uint64_t offset : {0x0u, 0x1fffu}) {
        fixture_options o;
        o.entry = 0x1000000 + offset;
        elf_file f;
        ASSERT_EQ(elf_parse(make_core_elf(o), f), "");
        core_layout l;
        EXPECT_EQ(analyse_core(f, l), "") << offset;
        EXPECT_EQ(l.entry_offset, offset);
    }
}

TEST(core_layout, segment_moving_down_is_accepted) {
    fixture_options o;
    o.segments[1].paddr -= 0x1000;
    o.segments[1].vaddr -= 0x1000;
    o.segments[0].filesz = o.segments[0].memsz = 0x1000;
    o.entry = 0x1000f00; // the code segment now ends at 0x1001000
    elf_file f;
    ASSERT_EQ(elf_parse(make_core_elf(o), f), "");
    core_layout l;
    EXPECT_EQ(analyse_core(f, l), "");
    EXPECT_EQ(l.reloc_bound, 0x2000u);
}
} // namespace
