// The written image agrees with the protected-mode link it came from, and
// the writer refuses inputs it cannot lay out.
#include "tools/bootimage_writer.h"

#include "boot/boot_params.h"
#include "image/image_layout.h"
#include "tools/byte_order.h"
#include "tools/elf64_reader.h"
#include "tools/pe_format.h"
#include "tools/tool_io.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace image_layout;

namespace {

// Rebuilds the boot image from the build's own setup binary and protected-mode link, then checks
// its header fields against the link's symbols. The helpers load those inputs and throw when one
// cannot be read or a symbol is absent, which gtest reports as a failed test. The refusal tests
// damage a copy of a good input in one respect at a time and expect build_bootimage to return an
// error.
byte_buffer file_bytes(const char *path) {
    byte_buffer b;
    const std::string error = read_file(path, b);
    if (!error.empty())
        throw std::runtime_error(error);
    return b;
}

elf_named_file pm_elf() {
    elf_named_file f;
    const std::string error = elf_parse_named(file_bytes(PM_ELF_PATH), f);
    if (!error.empty())
        throw std::runtime_error(error);
    return f;
}

byte_buffer setup_bin() {
    return file_bytes(SETUP_BIN_PATH);
}

// Throws on an unknown name, so a renamed symbol fails the test instead of comparing as 0.
uint64_t sym(const elf_named_file &f, const char *name) {
    const elf_symbol *s = elf_find_symbol(f, name);
    if (!s)
        throw std::runtime_error(name);
    return s->value;
}

TEST(BootimageWriter, FieldsFollowTheLink) {
    elf_named_file pm = pm_elf();
    bootimage_result r = build_bootimage(setup_bin(), pm);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front();
    const byte_buffer &img = r.image;
    // Must match byte for byte, so the writer's output may depend on nothing but its two inputs.
    EXPECT_EQ(file_bytes(BOOTIMAGE_PATH), img) << "the build's image differs from a rewrite";

    setup_header h;
    // Copied out because the header's offset in the byte buffer need not suit the struct's
    // alignment.
    std::memcpy(&h, &img[SETUP_HEADER_OFFSET], sizeof h);
    // Setup header offsets count from the start of the protected-mode part, so they equal the
    // symbol values. The PE fields below count from the start of the file and need PM_START added.
    EXPECT_EQ(h.payload_offset, sym(pm, "_payload_start"));
    EXPECT_EQ(h.payload_length, sym(pm, "_payload_end") - sym(pm, "_payload_start"));
    EXPECT_EQ(h.handover_offset, sym(pm, "efi32_handover_entry"));
    // The header stores one handover offset, so the 64-bit entry has to sit at a fixed distance
    // from the 32-bit one.
    EXPECT_EQ(sym(pm, "efi64_handover_entry"), h.handover_offset + HANDOVER64_DISTANCE);
    EXPECT_EQ(h.kernel_info_offset, sym(pm, "kernel_info"));
    EXPECT_EQ(img.size(), PM_START + sym(pm, "_file_end"));
    EXPECT_EQ(load_le<uint32_t>(&img[COMPAT_RECORD_OFFSET + 4]),
              PM_START + sym(pm, "compat_pe_entry"));

    pe32plus_optional_header opt;
    std::memcpy(&opt, &img[PE_OPT_OFFSET], sizeof opt);
    EXPECT_EQ(opt.address_of_entry_point, PM_START + sym(pm, "pe_image_entry"));
    EXPECT_EQ(opt.size_of_image, PM_START + sym(pm, "_image_end"));
    EXPECT_EQ(opt.size_of_code, sym(pm, "_data_start"));
    // Together with size_of_code this covers everything up to _image_end, with _data_start as the
    // dividing line.
    EXPECT_EQ(opt.size_of_initialized_data, sym(pm, "_image_end") - sym(pm, "_data_start"));

    // The moved part and the areas after it, as the start-up code sees them.
    EXPECT_EQ(sym(pm, "_boot_stack_top") - sym(pm, "_bss_start"), BOOT_STACK_SIZE);
    EXPECT_EQ(sym(pm, "_pgtable_pool_end") - sym(pm, "_pgtable_pool_start"), PGTABLE_POOL_SIZE);
    EXPECT_EQ(sym(pm, "_image_end") - sym(pm, "_paging_switch_page"), PAGING_SWITCH_PAGE_SIZE);
    // Covers the stack, page tables and switch page as well, which lie beyond the part stored in
    // the file.
    EXPECT_GE(h.init_size, sym(pm, "_image_end"));
}

TEST(BootimageWriter, RefusesBrokenInputs) {
    elf_named_file pm = pm_elf();
    byte_buffer setup = setup_bin();

    // Filling every setup sector is allowed; the zeros added are the filler
    // the image has there anyway.
    byte_buffer full = setup;
    full.resize(PM_START);
    const bootimage_result filled = build_bootimage(full, pm);
    EXPECT_TRUE(filled.errors.empty()) << filled.errors.front();
    EXPECT_EQ(filled.image, build_bootimage(setup, pm).image);

    byte_buffer too_big = setup;
    too_big.resize(PM_START + 1);
    EXPECT_FALSE(build_bootimage(too_big, pm).errors.empty());

    byte_buffer no_header = setup;
    no_header[SETUP_HEADER_OFFSET + offsetof(setup_header, header)] = 0;
    EXPECT_FALSE(build_bootimage(no_header, pm).errors.empty());

    elf_named_file no_entry = pm;
    for (elf_named_symbol &s : no_entry.symbols)
        if (s.name == "pe_image_entry")
            s.sym.shndx = ELF_SHN_UNDEF;
    EXPECT_FALSE(build_bootimage(setup, no_entry).errors.empty());

    elf_named_file bad_sizes = pm;
    const elf_section *rodata = elf_find_section(bad_sizes, ".rodata");
    uint64_t at = rodata->offset + (sym(pm, "payload_sizes") - rodata->addr) + 4;
    bad_sizes.file.data[at] ^= 1; // decompressed size no longer equals the trailer
    auto r = build_bootimage(setup, bad_sizes);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().find("trailer"), std::string::npos) << r.errors.front();
}

// Symbol values come from the input file: a value near 2^64 must not pass a
// bounds check by wrapping, and a file part longer than the input must be
// refused before anything of its size is allocated.
TEST(BootimageWriter, RefusesSymbolsBeyondTheFile) {
    const elf_named_file pm = pm_elf();
    const byte_buffer setup = setup_bin();
    // Adding 8 to the first three values wraps to 4, 1 and 0, which would pass a plain comparison
    // with the file size. The last row moves both end symbols, so _file_end does not exceed
    // _image_end and the missing file bytes are what gets reported.
    const struct {
        std::vector<const char *> symbols;
        uint64_t value;
        const char *message;
    } cases[] = {
        {{"payload_sizes"}, 0xfffffffffffffffcull, "payload_sizes lies outside the file image"},
        {{"kernel_core_mem_size"},
         0xfffffffffffffff9ull,
         "kernel_core_mem_size lies outside the file image"},
        {{"kernel_core_reloc_bound"},
         0xfffffffffffffff8ull,
         "kernel_core_reloc_bound lies outside the file image"},
        {{"_file_end", "_image_end"}, 0x40000000, "_file_end lies beyond the end"},
    };
    for (const auto &c : cases) {
        // A fresh copy per row, so a changed symbol does not carry over into the next case.
        elf_named_file bad = pm;
        for (elf_named_symbol &s : bad.symbols)
            for (const char *name : c.symbols)
                if (s.name == name)
                    s.sym.value = c.value;
        const bootimage_result r = build_bootimage(setup, bad);
        ASSERT_FALSE(r.errors.empty()) << c.message;
        EXPECT_NE(r.errors.front().find(c.message), std::string::npos) << r.errors.front();
        // A refusal must not hand back a partly written image.
        EXPECT_TRUE(r.image.empty());
    }
}

// The payload lies inside the file image and ends before image_crc, the
// file's last word, and is long enough for the reads of its trailer. The
// length in payload_sizes is made to agree with each, so that the bounds
// alone decide; a payload in bounds goes on to the checks of its content.
TEST(BootimageWriter, RefusesAPayloadOutsideTheFileOrOverImageCrc) {
    const elf_named_file pm = pm_elf();
    const byte_buffer setup = setup_bin();
    const uint64_t start = sym(pm, "_payload_start"), end = sym(pm, "_payload_end");
    const uint64_t file_end = sym(pm, "_file_end");
    const char *const outside = "payload missing or outside the file image before image_crc";
    const char *const trailer = "payload size trailer differs from payload_sizes";
    const struct {
        const char *name;
        uint64_t start, end;
        const char *message;
    } cases[] = {
        {"past the file's end", start, file_end + 1, outside},
        {"over image_crc", start, file_end, outside},
        {"over image_crc's first byte", start, file_end - 3, outside},
        {"7 bytes", start, start + 7, outside},
        // Its length, counted from a start past its end, wraps to 16 bytes
        // more than its end.
        {"starting past its end", 0ull - 16, end, outside},
        {"8 bytes", start, start + 8, trailer},
        {"up to image_crc", start, file_end - 4, trailer},
    };
    const elf_section *rodata = elf_find_section(pm, ".rodata");
    const uint64_t sizes_at = rodata->offset + (sym(pm, "payload_sizes") - rodata->addr);
    for (const auto &c : cases) {
        elf_named_file bad = pm;
        for (elf_named_symbol &s : bad.symbols) {
            if (s.name == "_payload_start")
                s.sym.value = c.start;
            if (s.name == "_payload_end")
                s.sym.value = c.end;
        }
        store_le<uint32_t>(&bad.file.data[sizes_at], static_cast<uint32_t>(c.end - c.start));
        const bootimage_result r = build_bootimage(setup, bad);
        ASSERT_FALSE(r.errors.empty()) << c.name;
        EXPECT_EQ(r.errors.front(), c.message) << c.name;
        EXPECT_TRUE(r.image.empty()) << c.name;
    }
}

} // namespace
