// Writes the boot image file from the real-mode part and the protected-mode ELF.
#include "tools/bootimage_writer.h"

#include "boot/boot_params.h"
#include "image/image_layout.h"
#include "tools/byte_order.h"
#include "tools/image_crc.h"
#include "tools/init_size_rule.h"
#include "tools/payload_frame.h"
#include "tools/pe_format.h"

#include <cstring>
#include <map>

using namespace image_layout;

// build_bootimage clears the file up to PE_SECTION_TABLE_END before it writes the headers and
// fills with 0xff from there on, so the table has to end exactly at that offset.
static_assert(PE_SECTIONS_OFFSET + PE_NUM_SECTIONS * sizeof(pe_section_header) ==
              PE_SECTION_TABLE_END);

namespace {

// Protected-mode symbols the file layout is computed from.
const char *const required_symbols[] = {
    "_head",
    "lm64_start",
    "_payload_start",
    "_payload_end",
    "_text_start",
    "_data_start",
    "_file_end",
    "image_crc",
    "_image_end",
    "pe_image_entry",
    "compat_pe_entry",
    "efi32_handover_entry",
    "kernel_info",
    "payload_sizes",
    "kernel_core_mem_size",
    "kernel_core_reloc_bound",
};

pe_section_header section(const char *name, uint32_t addr, uint32_t vsize, uint32_t raw,
                          uint32_t flags) {
    // Zero-initialised so that the fields not set here stay 0. strncpy pads a short name with
    // zeros and would leave an 8-character one without a terminator, which the fixed-size PE name
    // field permits.
    pe_section_header s{};
    std::strncpy(s.name, name, sizeof s.name);
    s.virtual_size = vsize;
    s.virtual_address = addr;
    s.size_of_raw_data = raw;
    s.pointer_to_raw_data = addr; // file offset equals address
    s.characteristics = flags;
    return s;
}

} // namespace

bootimage_result build_bootimage(const byte_buffer &setup, const elf_named_file &pm) {
    bootimage_result r;
    auto fail = [&](std::string e) {
        r.errors.push_back(std::move(e));
        return r;
    };

    std::map<std::string, uint64_t> sym;
    for (const char *name : required_symbols) {
        const elf_symbol *s = elf_find_symbol(pm, name);
        if (!s)
            r.errors.push_back(std::string("protected-mode part lacks symbol ") + name);
        else
            sym[name] = s->value;
    }
    if (!r.errors.empty())
        return r;
    if (setup.size() < SETUP_CODE_START || setup.size() > PM_START)
        return fail("real-mode part must be between 0x26c and 0x5000 bytes");
    if (load_le<uint32_t>(&setup[SETUP_HEADER_OFFSET + offsetof(setup_header, header)]) !=
        SETUP_HEADER_MAGIC)
        return fail("real-mode part has no setup_header at 0x1f1");

    const uint64_t file_end = sym["_file_end"], data_start = sym["_data_start"];
    const uint64_t image_end = sym["_image_end"];
    if (sym["_head"] != 0 || data_start >= file_end || file_end > image_end ||
        PM_START + image_end > 0xffffffffu)
        return fail("protected-mode layout out of order");
    // The file part is made of the input's own bytes, so it cannot be longer
    // than the input; checked before anything of that size is allocated.
    if (file_end > pm.file.data.size())
        return fail("_file_end lies beyond the end of the protected-mode file");

    byte_buffer pm_bytes;
    std::string error = elf_load_image(pm, 0, file_end, pm_bytes);
    if (!error.empty())
        return fail(error);
    auto pm_u32 = [&](uint64_t off) { return load_le<uint32_t>(&pm_bytes[off]); };
    auto pm_u64 = [&](uint64_t off) { return load_le<uint64_t>(&pm_bytes[off]); };
    // Each holds 8 bytes read below; compared without a sum that could wrap.
    for (const char *name : {"payload_sizes", "kernel_core_mem_size", "kernel_core_reloc_bound"})
        if (file_end < 8 || sym[name] > file_end - 8)
            return fail(std::string(name) + " lies outside the file image");

    // The payload ends before the file's last word, which image_crc takes:
    // the checksum written there must not replace the payload's trailer.
    const uint64_t payload_offset = sym["_payload_start"], payload_end = sym["_payload_end"];
    const uint64_t payload_length = payload_end - payload_offset;
    if (payload_offset > payload_end || payload_length < 8 || payload_end > file_end - 4)
        return fail("payload missing or outside the file image before image_crc");
    const uint32_t sizes_length = pm_u32(sym["payload_sizes"]);
    const uint32_t sizes_decompressed = pm_u32(sym["payload_sizes"] + 4);
    if (sizes_length != payload_length)
        return fail("payload_sizes gives a length other than the payload's");
    if (pm_u32(payload_offset + payload_length - 4) != sizes_decompressed)
        return fail("payload size trailer differs from payload_sizes");

    payload_frame_info frame;
    if (!inspect_payload_frame(&pm_bytes[payload_offset], payload_length, frame, error))
        return fail(error);
    if (frame.frame_length != payload_length - PAYLOAD_TRAILER_SIZE)
        return fail("payload is not one zstd frame followed by its size trailer");

    init_size_inputs rule{image_end,
                          payload_offset,
                          payload_length,
                          sizes_decompressed,
                          pm_u64(sym["kernel_core_mem_size"]),
                          pm_u64(sym["kernel_core_reloc_bound"]),
                          frame.decompression_margin};
    const uint64_t init_size = compute_init_size(rule);
    if (init_size > 0xffffffffu)
        return fail("init_size does not fit its 32-bit field");

    // The file: setup part, zero filler, protected-mode part.
    byte_buffer &img = r.image;
    img.assign(PM_START + file_end, 0);
    std::memcpy(img.data(), setup.data(), setup.size());
    std::memcpy(img.data() + PM_START, pm_bytes.data(), pm_bytes.size());

    const uint32_t text_size = static_cast<uint32_t>(data_start);
    const uint32_t data_addr = static_cast<uint32_t>(PM_START + data_start);
    const uint32_t data_vsize = static_cast<uint32_t>(image_end - data_start);
    const uint32_t data_raw = static_cast<uint32_t>(file_end - data_start);

    std::memset(img.data(), 0, PE_SECTION_TABLE_END);
    dos_header dos{};
    dos.e_magic = DOS_MAGIC;
    dos.word_38 = DOS_MAGIC_WORD_38;
    dos.e_lfanew = PE_HEADER_OFFSET;
    std::memcpy(&img[0], &dos, sizeof dos);

    coff_header coff{};
    coff.signature = PE_SIGNATURE;
    coff.machine = PE_MACHINE_X86_64;
    coff.number_of_sections = PE_NUM_SECTIONS;
    coff.number_of_symbols = 1;
    coff.size_of_optional_header = sizeof(pe32plus_optional_header);
    coff.characteristics = PE_CHARACTERISTICS;
    std::memcpy(&img[PE_COFF_OFFSET], &coff, sizeof coff);

    pe32plus_optional_header opt{};
    opt.magic = PE_OPT_MAGIC_PE32PLUS;
    opt.major_linker_version = 0x02;
    opt.minor_linker_version = 0x14;
    opt.size_of_code = text_size;
    opt.size_of_initialized_data = data_vsize;
    opt.address_of_entry_point = static_cast<uint32_t>(PM_START + sym["pe_image_entry"]);
    opt.base_of_code = PM_START;
    opt.section_alignment = SECTION_ALIGNMENT;
    opt.file_alignment = FILE_ALIGNMENT;
    opt.major_image_version = 3;
    opt.size_of_image = static_cast<uint32_t>(PM_START + image_end);
    opt.size_of_headers = PE_SIZE_OF_HEADERS;
    opt.subsystem = PE_SUBSYSTEM_EFI_APPLICATION;
    opt.dll_characteristics = PE_DLL_NX_COMPAT;
    opt.number_of_rva_and_sizes = PE_NUM_DATA_DIRECTORIES;
    std::memcpy(&img[PE_OPT_OFFSET], &opt, sizeof opt);

    const pe_section_header sections[PE_NUM_SECTIONS] = {
        section(".setup", SETUP_SECTION_START, COMPAT_RECORD_OFFSET - SETUP_SECTION_START,
                COMPAT_RECORD_OFFSET - SETUP_SECTION_START, PE_SCN_SETUP),
        section(".compat", COMPAT_RECORD_OFFSET, PM_START - COMPAT_RECORD_OFFSET,
                PM_START - COMPAT_RECORD_OFFSET, PE_SCN_SETUP),
        section(".text", PM_START, text_size, text_size, PE_SCN_TEXT),
        section(".data", data_addr, data_vsize, data_raw, PE_SCN_DATA),
    };
    std::memcpy(&img[PE_SECTIONS_OFFSET], sections, sizeof sections);
    std::memset(&img[PE_SECTION_TABLE_END], 0xff, SETUP_HEADER_OFFSET - PE_SECTION_TABLE_END);

    setup_header hdr;
    std::memcpy(&hdr, &img[SETUP_HEADER_OFFSET], sizeof hdr);
    hdr.setup_sects = PM_START / 512 - 1;
    hdr.syssize = static_cast<uint32_t>(file_end / 16);
    hdr.payload_offset = static_cast<uint32_t>(payload_offset);
    hdr.payload_length = static_cast<uint32_t>(payload_length);
    hdr.init_size = static_cast<uint32_t>(init_size);
    hdr.handover_offset = static_cast<uint32_t>(sym["efi32_handover_entry"]);
    hdr.kernel_info_offset = static_cast<uint32_t>(sym["kernel_info"]);
    std::memcpy(&img[SETUP_HEADER_OFFSET], &hdr, sizeof hdr);

    if (img[COMPAT_RECORD_OFFSET] != COMPAT_TYPE_ENTRY ||
        img[COMPAT_RECORD_OFFSET + 1] != COMPAT_ENTRY_SIZE)
        return fail("real-mode part has no .compat record at 0x4000");
    store_le<uint32_t>(&img[COMPAT_RECORD_OFFSET + 4],
                       static_cast<uint32_t>(PM_START + sym["compat_pe_entry"]));

    const size_t crc_at = img.size() - 4;
    if (PM_START + sym["image_crc"] != crc_at)
        return fail("image_crc is not the last word of the file");
    store_le<uint32_t>(&img[crc_at], image_crc_value(img.data(), crc_at));
    return r;
}
