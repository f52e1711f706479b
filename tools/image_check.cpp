// Checks a finished boot image file: headers, computed fields, entry offsets, the .compat list and
// the checksum.
#include "tools/image_check.h"

#include "boot/boot_params.h"
#include "boot/core_link.h"
#include "image/image_layout.h"
#include "tools/byte_order.h"
#include "tools/image_crc.h"
#include "tools/init_size_rule.h"
#include "tools/payload_frame.h"
#include "tools/pe_format.h"

#include <cstdio>
#include <cstring>

using namespace image_layout;

namespace {

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
    return buf;
}

// Gathers failures instead of stopping at the first, so one run reports every mismatch it reaches.
// img is a reference, so the buffer must outlive the checker.
struct checker {
    const byte_buffer &img;
    std::vector<std::string> errors;

    void fail(const std::string &what) { errors.push_back(what); }

    // Callers name T explicitly because fields and constants may differ in type. Both values are
    // converted to T before the comparison, so T must be wide enough for them; sums and file sizes
    // are passed as uint64_t.
    template <typename T> void expect(const char *what, T got, T want) {
        if (got != want)
            fail(std::string(what) + " is " + hex(got) + ", expected " + hex(want));
    }

    // Subtracting only after off is known to be within the file keeps the test right for offsets
    // near the top of the 64-bit range.
    bool has(uint64_t off, uint64_t len) const {
        return off <= img.size() && len <= img.size() - off;
    }

    // A read past the end records a failure and yields 0. The caller carries on with that 0, so
    // the same field may also show up as a mismatch.
    template <typename T> T get(uint64_t off) {
        if (!has(off, sizeof(T))) {
            fail("read at " + hex(off) + " beyond the end of the file");
            return 0;
        }
        return load_le<T>(&img[off]);
    }
};

// Copies from fixed offsets without has(), so check_boot_image must have applied its minimum file
// size first.
void check_dos_and_coff(checker &c) {
    dos_header dos;
    std::memcpy(&dos, c.img.data(), sizeof dos);
    c.expect<uint16_t>("DOS magic", dos.e_magic, DOS_MAGIC);
    c.expect<uint32_t>("DOS header word at 0x38", dos.word_38, DOS_MAGIC_WORD_38);
    c.expect<uint32_t>("PE header offset", dos.e_lfanew, PE_HEADER_OFFSET);
    // Stops at the first nonzero byte, so damaged filler gives one message and not one for each
    // byte.
    for (uint8_t b : dos.unused)
        if (b != 0) {
            c.fail("DOS header holds nonzero filler");
            break;
        }

    coff_header coff;
    std::memcpy(&coff, &c.img[PE_COFF_OFFSET], sizeof coff);
    c.expect<uint32_t>("PE signature", coff.signature, PE_SIGNATURE);
    c.expect<uint16_t>("COFF machine", coff.machine, PE_MACHINE_X86_64);
    c.expect<uint16_t>("COFF section count", coff.number_of_sections, PE_NUM_SECTIONS);
    c.expect<uint32_t>("COFF time stamp", coff.time_date_stamp, 0);
    c.expect<uint32_t>("COFF symbol-table pointer", coff.pointer_to_symbol_table, 0);
    c.expect<uint32_t>("COFF symbol count", coff.number_of_symbols, 1);
    c.expect<uint16_t>("optional-header size", coff.size_of_optional_header,
                       sizeof(pe32plus_optional_header));
    c.expect<uint16_t>("COFF characteristics", coff.characteristics, PE_CHARACTERISTICS);
}

// Checks the optional header and section table; returns the .text and .data
// extents for the later checks.
struct pe_extents {
    // Exclusive end of .text. Section addresses are expected to equal file offsets, so the later
    // checks also use it to bound positions in the file.
    uint32_t text_end = PM_START;
    uint32_t image_size = 0;
    uint32_t entry = 0;
};

pe_extents check_pe_layout(checker &c) {
    pe32plus_optional_header opt;
    std::memcpy(&opt, &c.img[PE_OPT_OFFSET], sizeof opt);
    c.expect<uint16_t>("optional-header magic", opt.magic, PE_OPT_MAGIC_PE32PLUS);
    c.expect<uint8_t>("linker major version", opt.major_linker_version, 0x02);
    c.expect<uint8_t>("linker minor version", opt.minor_linker_version, 0x14);
    c.expect<uint32_t>("size of uninitialised data", opt.size_of_uninitialized_data, 0);
    c.expect<uint32_t>("base of code", opt.base_of_code, PM_START);
    c.expect<uint64_t>("image base", opt.image_base, 0);
    c.expect<uint32_t>("section alignment", opt.section_alignment, SECTION_ALIGNMENT);
    c.expect<uint32_t>("file alignment", opt.file_alignment, FILE_ALIGNMENT);
    c.expect<uint16_t>("image major version", opt.major_image_version, 3);
    c.expect<uint32_t>("size of headers", opt.size_of_headers, PE_SIZE_OF_HEADERS);
    c.expect<uint32_t>("PE checksum", opt.checksum, 0);
    c.expect<uint16_t>("subsystem", opt.subsystem, PE_SUBSYSTEM_EFI_APPLICATION);
    c.expect<uint16_t>("DLL characteristics", opt.dll_characteristics, PE_DLL_NX_COMPAT);
    c.expect<uint32_t>("data-directory count", opt.number_of_rva_and_sizes,
                       PE_NUM_DATA_DIRECTORIES);
    for (const pe_data_directory &d : opt.data_directories)
        if (d.virtual_address || d.size) {
            c.fail("a data directory is not empty");
            break;
        }

    pe_section_header s[PE_NUM_SECTIONS];
    std::memcpy(s, &c.img[PE_SECTIONS_OFFSET], sizeof s);
    const char *names[PE_NUM_SECTIONS] = {".setup", ".compat", ".text", ".data"};
    const uint32_t flags[PE_NUM_SECTIONS] = {PE_SCN_SETUP, PE_SCN_SETUP, PE_SCN_TEXT, PE_SCN_DATA};
    for (unsigned i = 0; i < PE_NUM_SECTIONS; i++) {
        // Names are compared over all eight bytes, so the expected one is padded with zeros:
        // ".text" must be followed by three zero bytes.
        char want[8] = {};
        std::memcpy(want, names[i], std::strlen(names[i]));
        if (std::memcmp(s[i].name, want, sizeof want) != 0) {
            // A name of eight characters has no terminator in the header; the ninth byte supplies
            // one for the message.
            char name[9] = {};
            std::memcpy(name, s[i].name, 8);
            c.fail(std::string("section ") + std::to_string(i) + " is named \"" + name +
                   "\", expected " + names[i]);
        }
        std::string n = names[i];
        c.expect<uint32_t>((n + " characteristics").c_str(), s[i].characteristics, flags[i]);
        // File offset and address must be the same number. The later checks rely on this when they
        // use addresses as indexes into the file.
        c.expect<uint32_t>((n + " file offset").c_str(), s[i].pointer_to_raw_data,
                           s[i].virtual_address);
        if (s[i].virtual_address % SECTION_ALIGNMENT)
            c.fail(n + " address is not section-aligned");
        if (s[i].size_of_raw_data % FILE_ALIGNMENT)
            c.fail(n + " raw size is not file-aligned");
        // Raw data may be shorter than the section in memory, but not longer. Below, the first
        // three sections must have equal sizes, which leaves .data as the one that may take more
        // memory than file bytes.
        if (s[i].size_of_raw_data > s[i].virtual_size)
            c.fail(n + " raw size exceeds its virtual size");
        if (!c.has(s[i].pointer_to_raw_data, s[i].size_of_raw_data))
            c.fail(n + " raw data lies beyond the end of the file");
        if (s[i].pointer_to_relocations || s[i].pointer_to_linenumbers ||
            s[i].number_of_relocations || s[i].number_of_linenumbers)
            c.fail(n + " carries relocations or line numbers");
    }
    const pe_section_header &setup = s[SEC_SETUP], &compat = s[SEC_COMPAT];
    const pe_section_header &text = s[SEC_TEXT], &data = s[SEC_DATA];
    c.expect<uint32_t>(".setup address", setup.virtual_address, SETUP_SECTION_START);
    // The sizes expected from here on make the sections adjoin: .setup ends at the .compat record,
    // .compat at PM_START, and .data starts where .text ends.
    c.expect<uint32_t>(".setup size", setup.virtual_size,
                       COMPAT_RECORD_OFFSET - SETUP_SECTION_START);
    c.expect<uint32_t>(".setup raw size", setup.size_of_raw_data, setup.virtual_size);
    c.expect<uint32_t>(".compat address", compat.virtual_address, COMPAT_RECORD_OFFSET);
    c.expect<uint32_t>(".compat size", compat.virtual_size, PM_START - COMPAT_RECORD_OFFSET);
    c.expect<uint32_t>(".compat raw size", compat.size_of_raw_data, compat.virtual_size);
    c.expect<uint32_t>(".text address", text.virtual_address, PM_START);
    c.expect<uint32_t>(".text raw size", text.size_of_raw_data, text.virtual_size);
    c.expect<uint32_t>("size of code", opt.size_of_code, text.virtual_size);
    c.expect<uint32_t>(".data address", data.virtual_address,
                       text.virtual_address + text.virtual_size);
    c.expect<uint32_t>("size of initialised data", opt.size_of_initialized_data, data.virtual_size);
    // The file must end with the raw bytes of .data, while the size of image counts its virtual
    // size and so can be larger than the file.
    c.expect<uint64_t>("file size", c.img.size(),
                       uint64_t(data.pointer_to_raw_data) + data.size_of_raw_data);
    c.expect<uint32_t>("size of image", opt.size_of_image,
                       data.virtual_address + data.virtual_size);
    if (opt.size_of_image % SECTION_ALIGNMENT)
        c.fail("size of image is not section-aligned");
    if (opt.address_of_entry_point < text.virtual_address ||
        opt.address_of_entry_point >= text.virtual_address + text.virtual_size)
        c.fail("PE entry point " + hex(opt.address_of_entry_point) + " lies outside .text");

    // The gap between the section table and the setup header must hold 0xff throughout; the first
    // other byte is reported and ends the scan.
    for (size_t i = PE_SECTION_TABLE_END; i < SETUP_HEADER_OFFSET; i++)
        if (c.img[i] != 0xff) {
            c.fail("filler byte at " + hex(i) + " is not 0xff");
            break;
        }
    // The extents are returned even when checks above failed, so the caller has to compare them
    // with the file size before using them as bounds.
    return {text.virtual_address + text.virtual_size, opt.size_of_image,
            opt.address_of_entry_point};
}

// The range is half-open: an offset equal to text_end is already outside. The 64-bit parameter
// lets callers add header fields to PM_START without wrapping.
void check_in_text(checker &c, const pe_extents &pe, const char *what, uint64_t image_off) {
    if (image_off < PM_START || image_off >= pe.text_end)
        c.fail(std::string(what) + " at " + hex(image_off) + " lies outside .text");
}

void check_setup_part(checker &c, const setup_header &h) {
    c.expect<uint32_t>("header magic", h.header, SETUP_HEADER_MAGIC);
    c.expect<uint16_t>("header version", h.version, SETUP_HEADER_VERSION);
    c.expect<uint16_t>("boot flag", h.boot_flag, SETUP_BOOT_FLAG);
    c.expect<uint16_t>("real-mode jump", h.jump,
                       uint16_t(0xeb | (SETUP_CODE_START - (REALMODE_ENTRY_OFFSET + 2)) << 8));
    c.expect<uint32_t>("protected-mode start from setup_sects", (h.setup_sects + 1u) * 512u,
                       PM_START);
    c.expect<uint64_t>("syssize x 16", uint64_t(h.syssize) * 16, c.img.size() - PM_START);
    c.expect<uint8_t>("loadflags", h.loadflags, LOADED_HIGH);
    c.expect<uint16_t>("root_flags", h.root_flags, 1);
    c.expect<uint16_t>("vid_mode", h.vid_mode, 0xffff);
    c.expect<uint32_t>("code32_start", h.code32_start, 0x100000);
    c.expect<uint32_t>("kernel_alignment", h.kernel_alignment, 0x200000);
    c.expect<uint8_t>("relocatable_kernel", h.relocatable_kernel, 1);
    c.expect<uint8_t>("min_alignment", h.min_alignment, 21);
    c.expect<uint16_t>("xloadflags", h.xloadflags, 0x7f);
    c.expect<uint32_t>("cmdline_size", h.cmdline_size, COMMAND_LINE_MAX);
    c.expect<uint32_t>("initrd_addr_max", h.initrd_addr_max, 0x7fffffff);
    c.expect<uint64_t>("pref_address", h.pref_address, CORE_LINK_PHYS);

    // The release text: NUL-terminated, printable, inside the setup part.
    uint64_t rel = REALMODE_ENTRY_OFFSET + uint64_t(h.kernel_version);
    uint64_t end = rel;
    while (end < PM_START && c.img[end] >= 0x20 && c.img[end] < 0x7f)
        end++;
    if (rel < SETUP_CODE_START || end >= PM_START || c.img[end] != 0 || end == rel)
        c.fail("kernel_version does not point at a release text in the setup part");

    // setup_sig: the last initialised word of the setup part, zeros after it.
    uint64_t last = PM_START;
    while (last > COMPAT_RECORD_OFFSET + COMPAT_AREA_SIZE && c.img[last - 1] == 0)
        last--;
    uint64_t sig_at = (last + 3) & ~uint64_t(3);
    if (sig_at < 4 || c.get<uint32_t>(sig_at - 4) != SETUP_SIGNATURE)
        c.fail("setup signature missing from the end of the setup part's data");

    const uint64_t rec = COMPAT_RECORD_OFFSET;
    c.expect<uint8_t>(".compat entry type", c.img[rec], COMPAT_TYPE_ENTRY);
    c.expect<uint8_t>(".compat entry size", c.img[rec + 1], COMPAT_ENTRY_SIZE);
    c.expect<uint16_t>(".compat machine", c.get<uint16_t>(rec + 2), COMPAT_MACHINE_I386);
    c.expect<uint8_t>(".compat list end", c.img[rec + COMPAT_ENTRY_SIZE], 0);
}

void check_payload_and_records(checker &c, const setup_header &h, const pe_extents &pe) {
    // The hand-over offset counts from PM_START, and the 64-bit entry follows the 32-bit one at a
    // fixed distance, so one header field determines both.
    check_in_text(c, pe, "32-bit hand-over entry", PM_START + uint64_t(h.handover_offset));
    check_in_text(c, pe, "64-bit hand-over entry",
                  PM_START + uint64_t(h.handover_offset) + HANDOVER64_DISTANCE);
    // This address is already an offset within the image, so PM_START is not added to it.
    check_in_text(c, pe, ".compat entry", c.get<uint32_t>(COMPAT_RECORD_OFFSET + 4));

    const uint64_t payload = PM_START + uint64_t(h.payload_offset);
    const uint64_t length = h.payload_length;
    // The minimum of 8 bytes keeps the four-byte magic at the front and the four-byte trailer at
    // the end from overlapping. The caller has made sure that text_end lies within the file, so a
    // payload that passes can be indexed directly.
    if (payload < PM_START + LM64_ENTRY_OFFSET || length < 8 || payload + length > pe.text_end) {
        c.fail("payload_offset/payload_length place the payload outside .text");
        return;
    }
    c.expect<uint32_t>("zstd magic at the payload", c.get<uint32_t>(payload), ZSTD_FRAME_MAGIC);
    const uint32_t trailer = c.get<uint32_t>(payload + length - 4);

    const uint64_t ki = PM_START + uint64_t(h.kernel_info_offset);
    check_in_text(c, pe, "kernel_info", ki);
    // Leaves early so that a misplaced kernel_info gives one message here and not a failed read
    // for each field below.
    if (!c.has(ki, 16 + 8 + 24)) {
        c.fail("kernel_info lies beyond the end of the file");
        return;
    }
    c.expect<uint32_t>("kernel_info magic", c.get<uint32_t>(ki), KERNEL_INFO_MAGIC);
    c.expect<uint32_t>("kernel_info size", c.get<uint32_t>(ki + 4), KERNEL_INFO_SIZE);
    c.expect<uint32_t>("kernel_info total size", c.get<uint32_t>(ki + 8), KERNEL_INFO_SIZE);
    c.expect<uint32_t>("kernel_info setup_type_max", c.get<uint32_t>(ki + 12),
                       KERNEL_INFO_SETUP_TYPE_MAX);

    // payload_sizes and the build constants follow kernel_info.
    const uint64_t sizes = ki + KERNEL_INFO_SIZE;
    c.expect<uint32_t>("payload_sizes length", c.get<uint32_t>(sizes), h.payload_length);
    // Both values come from the image: the last four bytes of the payload must repeat the second
    // word of payload_sizes, which is also the one handed to check_init_size.
    c.expect<uint32_t>("payload size trailer", trailer, c.get<uint32_t>(sizes + 4));

    payload_frame_info frame;
    std::string error;
    // The remaining checks need the frame's length and margin, so a frame that cannot be inspected
    // ends the function.
    if (!inspect_payload_frame(&c.img[payload], length, frame, error)) {
        c.fail(error);
        return;
    }
    // The frame has to fill the payload up to the trailer, with no bytes left between them.
    c.expect<uint64_t>("payload frame length", frame.frame_length, length - PAYLOAD_TRAILER_SIZE);

    // The subtraction cannot wrap: the payload lies above PM_START and ends by text_end, and the
    // caller has checked that image_size is no smaller than text_end.
    init_size_inputs in{
        pe.image_size - PM_START,   h.payload_offset,           length,
        c.get<uint32_t>(sizes + 4), c.get<uint64_t>(sizes + 8), c.get<uint64_t>(sizes + 24),
        frame.decompression_margin};
    for (const std::string &e : check_init_size(in, h.init_size))
        c.fail(e);
}

} // namespace

// Returns one message per failed check, so an empty list means that all of them matched. The size
// test comes first and returns alone, because the header checks after it read at fixed offsets.
std::vector<std::string> check_boot_image(const byte_buffer &image) {
    checker c{image, {}};
    if (image.size() < PM_START + LM64_ENTRY_OFFSET + 8 || image.size() % FILE_ALIGNMENT) {
        c.fail("file size " + hex(image.size()) + " cannot be a boot image");
        return c.errors;
    }
    check_dos_and_coff(c);
    pe_extents pe = check_pe_layout(c);
    setup_header h;
    std::memcpy(&h, &image[SETUP_HEADER_OFFSET], sizeof h);
    check_setup_part(c, h);
    // The payload checks take text_end as a bound for reading the file, so they run only when the
    // section table agrees with the file size. The checksum is still compared either way.
    if (pe.text_end > image.size() || pe.image_size < pe.text_end) {
        c.fail("section table does not describe this file");
    } else {
        check_payload_and_records(c, h, pe);
    }
    // The last four bytes hold the checksum of everything before them. In a file of 0x5000 bytes
    // it is stored at 0x4ffc and covers the 0x4ffc bytes below.
    const size_t n = image.size() - 4;
    c.expect<uint32_t>("image_crc", c.get<uint32_t>(n), image_crc_value(image.data(), n));
    return c.errors;
}

std::string measure_own_bytes(const byte_buffer &image, const elf_named_file &pm,
                              image_own_bytes &out) {
    out = image_own_bytes{};
    uint64_t payload_start, payload_end, text_start, rodata_end, data_start, file_end;
    const struct {
        const char *name;
        uint64_t &value;
    } symbols[] = {{"_payload_start", payload_start}, {"_payload_end", payload_end},
                   {"_text_start", text_start},       {"_rodata_end", rodata_end},
                   {"_data_start", data_start},       {"_file_end", file_end}};
    for (const auto &s : symbols) {
        const elf_symbol *sym = elf_find_symbol(pm, s.name);
        if (!sym)
            return std::string("the protected-mode part lacks symbol ") + s.name;
        s.value = sym->value;
    }
    if (payload_start > payload_end || payload_end > text_start || text_start > rodata_end ||
        rodata_end > data_start || data_start > file_end)
        return "the protected-mode part's layout is out of order";
    if (image.size() < SETUP_HEADER_OFFSET + sizeof(setup_header))
        return "file too small for a boot header";
    setup_header h;
    std::memcpy(&h, &image[SETUP_HEADER_OFFSET], sizeof h);
    if (image.size() != PM_START + file_end || h.payload_offset != payload_start ||
        h.payload_length != payload_end - payload_start)
        return "the image was not written from this protected-mode part";
    out.file_size = image.size();
    out.payload_length = h.payload_length;
    out.padding = (text_start - payload_end) + (data_start - rodata_end);
    out.bytes = out.file_size - out.payload_length - out.padding;
    return "";
}

std::string check_own_bytes(const image_own_bytes &own, uint64_t limit) {
    if (own.bytes <= limit)
        return "";
    return "the image's own bytes come to " + std::to_string(own.bytes) +
           ", more than the limit of " + std::to_string(limit);
}
