// The image checker against the real build's image and against mutated
// copies of it: each corruption must be reported by its own message.
#include "tools/image_check.h"

#include "boot/boot_params.h"
#include "image/image_layout.h"
#include "tests/unit/tools/joined_messages.h"
#include "tools/byte_order.h"
#include "tools/image_crc.h"
#include "tools/pe_format.h"
#include "tools/tool_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "measured_images.h"

using namespace image_layout;

namespace {

// The file is read on the first call and shared by the tests after that, so a test that changes
// bytes must work on its own copy. A failed read throws, which leaves the static uninitialised and
// makes the next call try again.
const byte_buffer &real_image() {
    static const byte_buffer image = [] {
        byte_buffer b;
        // read_file returns an error text, and an empty one means success.
        if (!read_file(BOOTIMAGE_PATH, b).empty())
            throw std::runtime_error("cannot read " BOOTIMAGE_PATH);
        return b;
    }();
    return image;
}

// Offsets are absolute file positions and are not checked: off + 4 must not exceed the size of b.
// The same holds for put32 and add32.
uint32_t u32(const byte_buffer &b, size_t off) {
    return load_le<uint32_t>(&b[off]);
}
void put32(byte_buffer &b, size_t off, uint32_t v) {
    store_le<uint32_t>(&b[off], v);
}
// The sum wraps modulo 2^32, which is how callers subtract: a d of -0x200 arrives as 0xfffffe00,
// and 0x1000 plus that gives 0xe00.
void add32(byte_buffer &b, size_t off, uint32_t d) {
    put32(b, off, u32(b, off) + d);
}

constexpr size_t HDR = SETUP_HEADER_OFFSET;
#define HOFF(f) (HDR + offsetof(setup_header, f))
// Gives the absolute offset of a byte in a section header, where field is an offsetof or, for the
// name, the index of a letter.
size_t section_field(unsigned index, size_t field) {
    return PE_SECTIONS_OFFSET + index * sizeof(pe_section_header) + field;
}
// The header stores this offset relative to PM_START, not to the start of the file. It is read
// from b as it stands, so a mutation that first moves payload_offset also moves what this returns.
// kernel_info_at works the same way.
size_t payload_at(const byte_buffer &b) {
    return PM_START + u32(b, HOFF(payload_offset));
}
size_t kernel_info_at(const byte_buffer &b) {
    return PM_START + u32(b, HOFF(kernel_info_offset));
}

// The checksum lies in the last four bytes and covers everything before them. It must therefore be
// the last change to a buffer, after any resize, since cutting the file makes other bytes the
// checksum word.
void fix_crc(byte_buffer &b) {
    put32(b, b.size() - 4, image_crc_value(b.data(), b.size() - 4));
}

// The file cut where ".text" ends: ".data" keeps its memory but has no file
// bytes, its raw data starting at the end of the file, and the checksum
// takes the last word of ".text".
void end_the_file_with_text(byte_buffer &b) {
    // Read before the cut. The address of .data serves as a file length here, which relies on the
    // image having equal file offsets and virtual addresses up to that point.
    const size_t text_end =
        u32(b, section_field(SEC_DATA, offsetof(pe_section_header, virtual_address)));
    b.resize(text_end);
    put32(b, section_field(SEC_DATA, offsetof(pe_section_header, size_of_raw_data)), 0);
    // syssize counts units of 16 bytes from PM_START, so 0x10000 bytes of protected-mode part give
    // 0x1000. The checksum is left to the caller.
    put32(b, HOFF(syssize), static_cast<uint32_t>((text_end - PM_START) / 16));
}

// One corruption and the message it must cause. expected is matched as a substring of all messages
// joined, so it has to be specific enough not to occur in another rule's text.
struct mutation {
    const char *name;
    std::function<void(byte_buffer &)> apply;
    const char *expected; // a text the checker must report
    bool keep_crc;        // leave the CRC stale (the corruption is the CRC's business)
};

// Unless keep_crc is set the checksum is recomputed after apply, so a row shows that its own rule
// catches the damage and not just the CRC. Rows find their targets through the header fields, so
// they follow the layout of whatever image was built.
const mutation mutations[] = {
    {"flipped code byte", [](byte_buffer &b) { b[b.size() / 2] ^= 0x40; }, "image_crc", true},
    {"stale CRC word", [](byte_buffer &b) { b[b.size() - 1] ^= 1; }, "image_crc", true},
    {"DOS magic", [](byte_buffer &b) { b[0] = 'X'; }, "DOS magic", false},
    {"DOS word at 0x38", [](byte_buffer &b) { put32(b, 0x38, 0); }, "word at 0x38", false},
    {"PE signature", [](byte_buffer &b) { b[PE_COFF_OFFSET + 1] = 'X'; }, "PE signature", false},
    {"section count",
     [](byte_buffer &b) { b[PE_COFF_OFFSET + offsetof(coff_header, number_of_sections)] = 3; },
     "section count", false},
    {"filler byte", [](byte_buffer &b) { b[0x1a0] = 0; }, "filler byte", false},
    {"first filler byte", [](byte_buffer &b) { b[PE_SECTION_TABLE_END] = 0; },
     "filler byte at 0x198", false},
    {"last filler byte", [](byte_buffer &b) { b[SETUP_HEADER_OFFSET - 1] = 0x7f; },
     "filler byte at 0x1f0", false},
    {"section name", [](byte_buffer &b) { b[section_field(SEC_DATA, 1)] = 'x'; }, "is named",
     false},
    {"section name of eight letters before a size whose low byte is not zero",
     [](byte_buffer &b) {
         // Eight letters fill the name field and leave no terminator, and virtual_size follows
         // directly. Adding to its low byte gives a reader that expects a C string something to
         // run into, so the closing quote right after H in the expected text proves that the name
         // is bounded.
         std::memcpy(&b[section_field(SEC_COMPAT, 0)], "ABCDEFGH", 8);
         add32(b, section_field(SEC_COMPAT, offsetof(pe_section_header, virtual_size)), 'I');
     },
     "section 1 is named \"ABCDEFGH\", expected .compat", false},
    {".text raw size shorter than its virtual size",
     [](byte_buffer &b) {
         add32(b, section_field(SEC_TEXT, offsetof(pe_section_header, size_of_raw_data)), -0x200);
     },
     ".text raw size", false},
    {"size of code differs from .text",
     [](byte_buffer &b) {
         add32(b, PE_OPT_OFFSET + offsetof(pe32plus_optional_header, size_of_code), 0x1000);
     },
     "size of code", false},
    {".data raw size past the file end",
     [](byte_buffer &b) {
         add32(b, section_field(SEC_DATA, offsetof(pe_section_header, size_of_raw_data)), 0x200);
     },
     ".data raw data lies beyond", false},
    {"size of image",
     [](byte_buffer &b) {
         add32(b, PE_OPT_OFFSET + offsetof(pe32plus_optional_header, size_of_image), 0x1000);
     },
     "size of image", false},
    {"a data directory with a size only",
     [](byte_buffer &b) {
         // Only the size half of entry 5 is written, so a check that looked at addresses alone
         // would miss it.
         put32(b,
               PE_OPT_OFFSET + offsetof(pe32plus_optional_header, data_directories) +
                   5 * sizeof(pe_data_directory) + offsetof(pe_data_directory, size),
               0x10);
     },
     "data directory is not empty", false},
    {"PE entry outside .text",
     [](byte_buffer &b) {
         // 0x100 falls among the headers, below the start of .text.
         put32(b, PE_OPT_OFFSET + offsetof(pe32plus_optional_header, address_of_entry_point),
               0x100);
     },
     "PE entry point", false},
    {"header magic", [](byte_buffer &b) { b[HOFF(header)] = 'h'; }, "header magic", false},
    {"header version", [](byte_buffer &b) { b[HOFF(version)] = 0x0e; }, "header version", false},
    {"boot flag", [](byte_buffer &b) { b[HOFF(boot_flag)] = 0; }, "boot flag", false},
    {"real-mode jump", [](byte_buffer &b) { b[HOFF(jump) + 1] = 0x69; }, "real-mode jump", false},
    {"setup_sects", [](byte_buffer &b) { b[HOFF(setup_sects)] = 0x26; }, "setup_sects", false},
    {"syssize", [](byte_buffer &b) { add32(b, HOFF(syssize), 1); }, "syssize", false},
    {"xloadflags", [](byte_buffer &b) { b[HOFF(xloadflags)] = 0x3f; }, "xloadflags", false},
    {"kernel_version into the PE header",
     [](byte_buffer &b) { store_le<uint16_t>(&b[HOFF(kernel_version)], 0); }, "kernel_version",
     false},
    {"setup signature missing",
     [](byte_buffer &b) {
         // Walks back from the end of the setup part over its zero padding to the last nonzero
         // byte. It cannot run off the front, because the DOS magic at offset 0 is nonzero.
         size_t i = PM_START;
         while (b[i - 1] == 0)
             i--;
         b[i - 1] = 0; // the signature's top byte
     },
     "setup signature", false},
    {".compat machine", [](byte_buffer &b) { b[COMPAT_RECORD_OFFSET + 2] = 0x64; },
     ".compat machine", false},
    {".compat list not ended", [](byte_buffer &b) { b[COMPAT_RECORD_OFFSET + 8] = 1; },
     ".compat list end", false},
    {".compat entry outside .text",
     [](byte_buffer &b) { put32(b, COMPAT_RECORD_OFFSET + 4, 0x4000); }, ".compat entry", false},
    {"hand-over entry outside .text",
     [](byte_buffer &b) { put32(b, HOFF(handover_offset), 0x7fffff00); }, "hand-over entry", false},
    {"payload_offset moved off the zstd magic",
     [](byte_buffer &b) { add32(b, HOFF(payload_offset), 1); }, "zstd magic", false},
    {"payload moved outside .text",
     [](byte_buffer &b) { put32(b, HOFF(payload_offset), 0x7fff0000); }, "outside .text", false},
    {"bad size trailer",
     [](byte_buffer &b) { add32(b, payload_at(b) + u32(b, HOFF(payload_length)) - 4, 1); },
     "payload size trailer", false},
    {"payload_length differs from payload_sizes",
     [](byte_buffer &b) { add32(b, HOFF(payload_length), -4); }, "payload_sizes length", false},
    {"kernel_info magic", [](byte_buffer &b) { b[kernel_info_at(b)] = 'l'; }, "kernel_info magic",
     false},
    {"kernel_info moved into .data",
     [](byte_buffer &b) {
         // A whole copy of the record and what follows it, so that only its
         // place is wrong.
         const size_t to = b.size() - 4 - 64;
         // The target starts 64 bytes before the checksum word and 48 bytes are copied, so the
         // copy ends 16 bytes short of the checksum and fix_crc does not touch it.
         std::copy_n(b.begin() + static_cast<ptrdiff_t>(kernel_info_at(b)), 48,
                     b.begin() + static_cast<ptrdiff_t>(to));
         put32(b, HOFF(kernel_info_offset), static_cast<uint32_t>(to - PM_START));
     },
     "kernel_info at", false},
    {"kernel_info at the end of .text, the file ending there",
     [](byte_buffer &b) {
         // This has to come first: the next line takes b.size() as the end of .text.
         end_the_file_with_text(b);
         // The record starts inside .text but has only 16 bytes left before the file ends, so the
         // start alone passes and the length must be checked too.
         put32(b, HOFF(kernel_info_offset), static_cast<uint32_t>(b.size() - 16 - PM_START));
     },
     "kernel_info lies beyond the end of the file", false},
    {"kernel_info setup type", [](byte_buffer &b) { put32(b, kernel_info_at(b) + 12, 9); },
     "kernel_info setup_type_max", false},
    {"init_size not page aligned", [](byte_buffer &b) { add32(b, HOFF(init_size), 0x10); },
     "multiple of 4 KiB", false},
    {"init_size too small for in-place decompression",
     [](byte_buffer &b) { add32(b, HOFF(init_size), -0x1000); }, "overtake unread payload", false},
    {"init_size below the core's memory size",
     [](byte_buffer &b) {
         // The sizes record follows kernel_info directly, and its 64-bit field at offset 8 is the
         // core's memory size. Setting init_size 0x1000 below it keeps the shortfall to one page.
         uint64_t mem = load_le<uint64_t>(&b[kernel_info_at(b) + KERNEL_INFO_SIZE + 8]);
         put32(b, HOFF(init_size), static_cast<uint32_t>(mem - 0x1000));
     },
     "memory size", false},
};

// The baseline for the mutation test: since the untouched image gives no messages, those seen
// there come from the mutation.
TEST(ImageCheck, RealImagePasses) {
    auto errors = check_boot_image(real_image());
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST(ImageCheck, ReportsEachCorruption) {
    for (const mutation &m : mutations) {
        // A fresh copy for each row, so that corruptions do not add up.
        byte_buffer b = real_image();
        m.apply(b);
        if (!m.keep_crc)
            fix_crc(b);
        auto errors = check_boot_image(b);
        EXPECT_NE(joined(errors).find(m.expected), std::string::npos)
            << m.name << ": expected \"" << m.expected << "\", got:\n"
            << joined(errors);
        if (!m.keep_crc) {
            // With the checksum repaired, a CRC message would mean that the row was caught for the
            // wrong reason.
            EXPECT_EQ(joined(errors).find("image_crc"), std::string::npos) << m.name;
        }
    }
}

// What lies on the edge of a rule passes: the release text may start on the
// first byte after setup_header, and a section without file bytes may have
// them start at the end of the file.
TEST(ImageCheck, AcceptsWhatLiesOnTheEdgeOfARule) {
    const struct {
        const char *name;
        std::function<void(byte_buffer &)> apply;
    } cases[] = {
        {"release text right after setup_header",
         [](byte_buffer &b) {
             // Four bytes, the terminator included. The header's kernel_version counts from
             // REALMODE_ENTRY_OFFSET, so the text's file offset is reduced by that before it is
             // stored.
             std::memcpy(&b[SETUP_CODE_START], "7.1", 4);
             store_le<uint16_t>(&b[HOFF(kernel_version)], SETUP_CODE_START - REALMODE_ENTRY_OFFSET);
         }},
        {"file ending with .text", end_the_file_with_text},
    };
    for (const auto &c : cases) {
        byte_buffer b = real_image();
        c.apply(b);
        // Needed in both cases, and after the cut it overwrites the last word of .text, which is
        // now the checksum's place.
        fix_crc(b);
        const auto errors = check_boot_image(b);
        EXPECT_TRUE(errors.empty()) << c.name << ":\n" << joined(errors);
    }
}

TEST(ImageCheck, RejectsTruncatedFiles) {
    // The cuts take 0x200 bytes, half the file, and all but the first 0x5000 bytes. The checksum
    // is left stale, so the test asks only for some error and not for a particular one.
    for (size_t cut : {size_t(0x200), real_image().size() / 2, real_image().size() - 0x5000}) {
        byte_buffer b(real_image().begin(), real_image().end() - cut);
        EXPECT_FALSE(check_boot_image(b).empty()) << "cut " << cut;
    }
    EXPECT_FALSE(check_boot_image(byte_buffer(0x5000)).empty());
}

// The parse runs only if the read succeeded, and the bytes are moved into the result, which then
// owns them. A failure throws and so ends the calling test.
elf_named_file read_elf(const char *path) {
    byte_buffer b;
    elf_named_file f;
    if (!read_file(path, b).empty() || !elf_parse_named(std::move(b), f).empty())
        throw std::runtime_error(std::string("cannot read ") + path);
    return f;
}

// The size budget on the project's own images: each one's own bytes, printed,
// within the limit, and the same for every payload, however long the padding
// that the payload's length decides.
TEST(ImageOwnBytes, SameForEveryPayloadAndWithinTheLimit) {
    // Zero means that no image has been measured yet; the first one sets the figure the others
    // must equal.
    uint64_t first = 0;
    for (const measured_image &m : measured_images) {
        byte_buffer image;
        ASSERT_EQ(read_file(m.image, image), "") << m.image;
        image_own_bytes own;
        ASSERT_EQ(measure_own_bytes(image, read_elf(m.pm_elf), own), "") << m.name;
        std::printf("%s: %llu own bytes (limit %llu) beside a payload of %llu bytes and %llu bytes "
                    "of padding\n",
                    m.name, static_cast<unsigned long long>(own.bytes),
                    static_cast<unsigned long long>(BOOTIMAGE_OVERHEAD_LIMIT),
                    static_cast<unsigned long long>(own.payload_length),
                    static_cast<unsigned long long>(own.padding));
        EXPECT_EQ(own.file_size, image.size()) << m.name;
        // The three parts must add up to the whole file, so no byte goes uncounted or is counted
        // twice.
        EXPECT_EQ(own.bytes + own.payload_length + own.padding, image.size()) << m.name;
        EXPECT_EQ(check_own_bytes(own, BOOTIMAGE_OVERHEAD_LIMIT), "") << m.name;
        if (!first)
            first = own.bytes;
        EXPECT_EQ(own.bytes, first) << m.name << " differs from " << measured_images[0].name;
    }
}

// The limit is inclusive: a limit equal to the image's own bytes passes, and one byte less is
// refused with both figures in the message.
TEST(ImageOwnBytes, LimitHoldsAtTheFigureAndFailsBelowIt) {
    image_own_bytes own;
    ASSERT_EQ(measure_own_bytes(real_image(), read_elf(BOOTIMAGE_PM_ELF_PATH), own), "");
    EXPECT_EQ(check_own_bytes(own, own.bytes), "");
    EXPECT_EQ(check_own_bytes(own, own.bytes - 1),
              "the image's own bytes come to " + std::to_string(own.bytes) +
                  ", more than the limit of " + std::to_string(own.bytes - 1));
}

TEST(ImageOwnBytes, RefusesAnImageOfAnotherLink) {
    byte_buffer other;
    ASSERT_EQ(read_file(BOOTIMAGE_KSCALE_PATH, other), "");
    const elf_named_file pm = read_elf(BOOTIMAGE_PM_ELF_PATH);
    image_own_bytes own;
    // The other image is told apart by its size here, so the check applies only when the two sizes
    // differ. The two edits below keep the file size and change one header field each, which must
    // also be noticed.
    if (other.size() != real_image().size()) {
        EXPECT_EQ(measure_own_bytes(other, pm, own),
                  "the image was not written from this protected-mode part");
    }
    byte_buffer moved = real_image();
    add32(moved, HOFF(payload_offset), 4);
    EXPECT_EQ(measure_own_bytes(moved, pm, own),
              "the image was not written from this protected-mode part");
    byte_buffer shorter = real_image();
    add32(shorter, HOFF(payload_length), -4);
    EXPECT_EQ(measure_own_bytes(shorter, pm, own),
              "the image was not written from this protected-mode part");
}

TEST(ImageCrc, MatchesTheStandardCheckValue) {
    const char *text = "123456789";
    EXPECT_EQ(crc32_standard(reinterpret_cast<const uint8_t *>(text), 9), 0xcbf43926u);
    // image_crc_value leaves out the final inversion of the standard CRC-32, so it gives the
    // complement: 0xcbf43926 becomes 0x340bc6d9. fix_crc stores this form in the image.
    EXPECT_EQ(image_crc_value(reinterpret_cast<const uint8_t *>(text), 9), ~0xcbf43926u);
}

} // namespace
