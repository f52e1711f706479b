// Tests of the payload builder: the frame's contents, the sizes header and the refused inputs.
#include "tools/payload_builder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <zstd.h>

#include "elf_fixture.h"
#include "tools/reloc_lists.h"

namespace {
// Calls build_payload in process on the parsed fixture core and inspects the three things it
// returns: the payload, the unpacked bytes it was made from and the text of the sizes header. The
// payload is decoded again with libzstd and must reproduce the unpacked bytes, which are the core
// without section headers followed by the lists.
elf_file fixture_core() {
    elf_file f;
    EXPECT_EQ(elf_parse(make_core_elf(fixture_options{}), f), "");
    return f;
}

TEST(payload_builder, frame_decodes_to_stripped_core_and_lists) {
    const elf_file core = fixture_core();
    const std::vector<uint8_t> lists = encode_reloc_lists({{0x81002010}, {}, {0x81001050}});
    payload_result r;
    ASSERT_EQ(build_payload(core, lists, r), "");

    // Frame: zstd magic, descriptor with content checksum and no content size.
    ASSERT_GT(r.payload.size(), 9u);
    const uint8_t magic[] = {0x28, 0xb5, 0x2f, 0xfd};
    EXPECT_EQ(std::memcmp(r.payload.data(), magic, 4), 0);
    // The mask keeps bits 7 and 6, the content size field, and bit 2, the checksum flag. Only the
    // last may be set.
    EXPECT_EQ(r.payload[4] & 0xc4, 0x04);

    uint32_t trailer;
    std::memcpy(&trailer, r.payload.data() + r.payload.size() - 4, 4);
    EXPECT_EQ(trailer, r.unpacked.size());
    // Measures the frame from its own structure, proving that nothing but the 4-byte trailer
    // follows it.
    const size_t frame = ZSTD_findFrameCompressedSize(r.payload.data(), r.payload.size());
    ASSERT_FALSE(ZSTD_isError(frame));
    EXPECT_EQ(frame, r.payload.size() - 4);
    std::vector<uint8_t> out(trailer);
    ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), r.payload.data(), frame), trailer);
    EXPECT_EQ(out, r.unpacked);

    // Unpacked: the core's bytes up to its last segment, no section headers, then the lists.
    ASSERT_EQ(r.unpacked.size(), 0x3000 + lists.size());
    EXPECT_TRUE(std::equal(lists.begin(), lists.end(),
                           r.unpacked.end() - static_cast<ptrdiff_t>(lists.size())));
    // Starts after the 64-byte ELF header, where stripping clears the section table fields.
    EXPECT_TRUE(std::equal(core.data.begin() + 0x40, core.data.begin() + 0x3000,
                           r.unpacked.begin() + 0x40));
    elf_file stripped;
    ASSERT_EQ(
        elf_parse(std::vector<uint8_t>(r.unpacked.begin(), r.unpacked.begin() + 0x3000), stripped),
        "");
    EXPECT_EQ(stripped.sections.size(), 0u);
    EXPECT_EQ(stripped.hdr.entry, core.hdr.entry);
    EXPECT_EQ(stripped.segments.size(), 2u);
}

TEST(payload_builder, header_holds_the_sizes) {
    payload_result r;
    ASSERT_EQ(build_payload(fixture_core(), encode_reloc_lists({}), r), "");
    auto has = [&](const std::string &line) {
        return r.info_header.find(line + "\n") != std::string::npos;
    };
    char buf[64];
    snprintf(buf, sizeof buf, "#define PAYLOAD_LENGTH 0x%zx", r.payload.size());
    EXPECT_TRUE(has(buf)) << r.info_header;
    snprintf(buf, sizeof buf, "#define PAYLOAD_DECOMPRESSED_SIZE 0x%zx", r.unpacked.size());
    EXPECT_TRUE(has(buf)) << r.info_header;
    EXPECT_TRUE(has("#define CORE_MEM_SIZE 0x4000"));
    EXPECT_TRUE(has("#define CORE_TEXT_SIZE 0x2000"));
    EXPECT_TRUE(has("#define CORE_RELOC_BOUND 0x3000"));
    EXPECT_TRUE(has("#define CORE_ENTRY_OFFSET 0x1000"));
}

TEST(payload_builder, refuses_bad_lists_and_bad_cores) {
    payload_result r;
    // Three bytes cannot form whole 32-bit entries.
    EXPECT_NE(build_payload(fixture_core(), {1, 2, 3}, r), "");
    fixture_options o;
    o.segments[1].align = 0x1000;
    elf_file f;
    ASSERT_EQ(elf_parse(make_core_elf(o), f), "");
    // The core parses, so the alignment message has to come through build_payload from the layout
    // rules.
    EXPECT_NE(build_payload(f, encode_reloc_lists({}), r).find("2 MiB"), std::string::npos);
}
} // namespace
