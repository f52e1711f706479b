// mkpayload as the build runs it, and the payload the build made from its
// core: `zstd -d` of the frame must give exactly the stripped core and lists.
#include <cstring>
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "tool_run.h"
#include "tools/reloc_lists.h"

namespace {
namespace fs = std::filesystem;

// Runs the mkpayload binary on bad cores and bad lists in a scratch directory, then checks the
// payload produced by the build. That payload is a zstd frame followed by a 4-byte length; the
// frame is unpacked with the separate zstd program, so the builder's own code does not vouch for
// itself. The unpacked bytes are then split at the end of the last core segment into an ELF front
// and the relocation lists, and both are compared with the linked core.
std::string quote(const fs::path &p) {
    return "'" + p.string() + "'";
}

TEST(mkpayload, bad_input_leaves_no_output) {
    struct bad_case {
        const char *name;
        std::vector<uint8_t> core;
        std::vector<uint8_t> lists;
        const char *message;
    };
    fixture_options upward, no_relocs;
    upward.segments[1].paddr += 0x1000;
    upward.segments[1].vaddr += 0x1000;
    no_relocs.relocation_sections = false;
    const std::vector<uint8_t> good_lists = encode_reloc_lists({});
    const bad_case cases[] = {
        {"not an ELF64", std::vector<uint8_t>(100, 'x'), good_lists, "bad magic"},
        {"segment moving upward", make_core_elf(upward), good_lists,
         "moves segments only downward"},
        {"linked without --emit-relocs", make_core_elf(no_relocs), good_lists,
         "link it with --emit-relocs"},
        {"malformed lists", make_core_elf(fixture_options{}), {0, 0, 0, 0}, "terminating 0"},
    };
    for (const bad_case &c : cases) {
        const fs::path dir = scratch_dir("mkpayload-bad");
        write_bytes(dir / "core.elf", c.core);
        write_bytes(dir / "lists", c.lists);
        write_bytes(dir / "payload.bin", {1}); // stale outputs
        write_bytes(dir / "info.h", {1});
        const tool_run r = run_tool(std::string(MKPAYLOAD_PATH) + " " + quote(dir / "core.elf") +
                                        " " + quote(dir / "lists") + " " +
                                        quote(dir / "payload.bin") + " " + quote(dir / "info.h"),
                                    dir);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.stderr_text.find(c.message), std::string::npos)
            << c.name << ": " << r.stderr_text;
        EXPECT_FALSE(fs::exists(dir / "payload.bin")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "info.h")) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << c.name;
        fs::remove_all(dir);
    }
}

// Searches each symbol table, taking names from the string table its link field selects, and
// returns the first match. An unknown name is recorded as a test failure and yields 0, so the
// caller runs on with a useless address.
uint64_t symbol_value(const elf_file &f, const std::string &name) {
    for (size_t i = 0; i < f.sections.size(); i++) {
        if (f.sections[i].type != ELF_SHT_SYMTAB)
            continue;
        std::vector<elf_symbol> syms;
        EXPECT_EQ(elf_symbols(f, i, syms), "");
        for (const elf_symbol &s : syms) {
            std::string n;
            if (elf_string(f, f.sections[i].link, s.name, n).empty() && n == name)
                return s.value;
        }
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

TEST(mkpayload, built_payload_unpacks_to_core_and_lists) {
    const fs::path dir = scratch_dir("payload");
    const std::vector<uint8_t> payload = read_bytes(PAYLOAD_BIN);
    // Makes the payload.end() - 4 below valid and leaves at least one byte for the frame.
    ASSERT_GT(payload.size(), 4u);
    write_bytes(dir / "frame.zst", std::vector<uint8_t>(payload.begin(), payload.end() - 4));
    ASSERT_EQ(
        std::system(
            ("zstd -q -d -f " + quote(dir / "frame.zst") + " -o " + quote(dir / "out")).c_str()),
        0);
    const std::vector<uint8_t> unpacked = read_bytes(dir / "out");
    fs::remove_all(dir);

    uint32_t trailer;
    // Copied bytewise because the trailer follows a frame of arbitrary length and may be
    // unaligned.
    std::memcpy(&trailer, payload.data() + payload.size() - 4, 4);
    EXPECT_EQ(trailer, unpacked.size());
    EXPECT_EQ(unpacked, read_bytes(PAYLOAD_UNPACKED));

    // The front is the core's loadable image: same entry and segments, and
    // every segment's bytes as in the linked file (the ELF header has lost
    // its section-table fields).
    elf_file core;
    ASSERT_EQ(elf_parse(read_bytes(PAYLOAD_CORE_ELF), core), "");
    elf_file front;
    ASSERT_EQ(elf_parse(unpacked, front), "");
    EXPECT_EQ(front.hdr.entry, core.hdr.entry);
    // The section headers are not part of the payload, and the front must parse without them.
    EXPECT_EQ(front.sections.size(), 0u);
    ASSERT_EQ(front.segments.size(), core.segments.size());
    uint64_t end = 0;
    for (const elf_segment &s : core.segments) {
        ASSERT_LE(s.offset + s.filesz, unpacked.size());
        // A segment at file offset 0 includes the ELF header, which differs after stripping, so
        // its comparison starts at ELF_HEADER_SIZE. Segments further on are compared in full.
        const uint64_t from = std::max<uint64_t>(s.offset, ELF_HEADER_SIZE);
        EXPECT_TRUE(std::equal(core.data.begin() + from, core.data.begin() + s.offset + s.filesz,
                               unpacked.begin() + from));
        // The furthest segment end is where the front stops and the lists begin.
        end = std::max(end, s.offset + s.filesz);
    }
    reloc_lists lists;
    ASSERT_EQ(
        decode_reloc_lists(std::vector<uint8_t>(unpacked.begin() + end, unpacked.end()), lists),
        "");

    if (std::string(BOOTIMAGE_CORE_ELF).empty()) {
        // The sample core: its lists hold exactly its deliberate sites.
        auto low = [&](const char *sym, uint64_t plus = 0) {
            // The lists keep only the low 32 bits of a virtual address: 0xffffffff81001008 is
            // stored as 0x81001008.
            return static_cast<uint32_t>(symbol_value(core, sym) + plus);
        };
        EXPECT_EQ(lists.abs64, (std::vector<uint32_t>{low("core_site_64")}));
        EXPECT_EQ(lists.inverse32, (std::vector<uint32_t>{low("core_site_inv")}));
        // movq $imm32, %rax: the immediate follows 3 bytes of opcode.
        std::vector<uint32_t> abs32{low("core_site_32s"), low("core_site_32s_insn", 3)};
        // The expected addresses are put in ascending order, since the comparison is element by
        // element and the two symbols may lie either way round.
        std::sort(abs32.begin(), abs32.end());
        EXPECT_EQ(lists.abs32, abs32);
    }
}
} // namespace
