// Host generator: turns the C++ records and layout constants into the forms
// that assembly and the linker scripts include, so that neither hard-codes
// an offset.
//   gen_constants <asm_constants.h> <layout_constants.ld>
#define ZSTD_STATIC_LINKING_ONLY
#include "boot/boot_params.h"
#include "image/image_layout.h"

#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct constant {
    const char *name;
    unsigned long long value;
};

#define BP(f)                                                                                      \
    { "BP_" #f, offsetof(boot_params, f) }
#define SH(f)                                                                                      \
    {"SH_" #f, offsetof(setup_header, f)}, {                                                       \
        "BP_HDR_" #f, offsetof(boot_params, hdr) + offsetof(setup_header, f)                       \
    }

const constant record_constants[] = {
    BP(screen_info),
    BP(apm_bios_info),
    BP(tboot_addr),
    BP(ist_info),
    BP(acpi_rsdp_addr),
    BP(ext_ramdisk_image),
    BP(ext_ramdisk_size),
    BP(ext_cmd_line_ptr),
    BP(cc_blob_address),
    BP(edid_info),
    BP(efi_info),
    BP(alt_mem_k),
    BP(scratch),
    BP(e820_entries),
    BP(eddbuf_entries),
    BP(edd_mbr_sig_buf_entries),
    BP(kbd_status),
    BP(secure_boot),
    BP(sentinel),
    BP(hdr),
    BP(edd_mbr_sig_buffer),
    BP(e820_table),
    BP(eddbuf),
    {"BOOT_PARAMS_SIZE", sizeof(boot_params)},
    SH(setup_sects),
    SH(root_flags),
    SH(syssize),
    SH(ram_size),
    SH(vid_mode),
    SH(root_dev),
    SH(boot_flag),
    SH(jump),
    SH(header),
    SH(version),
    SH(realmode_swtch),
    SH(start_sys_seg),
    SH(kernel_version),
    SH(type_of_loader),
    SH(loadflags),
    SH(setup_move_size),
    SH(code32_start),
    SH(ramdisk_image),
    SH(ramdisk_size),
    SH(bootsect_kludge),
    SH(heap_end_ptr),
    SH(ext_loader_ver),
    SH(ext_loader_type),
    SH(cmd_line_ptr),
    SH(initrd_addr_max),
    SH(kernel_alignment),
    SH(relocatable_kernel),
    SH(min_alignment),
    SH(xloadflags),
    SH(cmdline_size),
    SH(hardware_subarch),
    SH(hardware_subarch_data),
    SH(payload_offset),
    SH(payload_length),
    SH(setup_data),
    SH(pref_address),
    SH(init_size),
    SH(handover_offset),
    SH(kernel_info_offset),
    {"SETUP_HEADER_SIZE", sizeof(setup_header)},
    {"SETUP_HEADER_MAGIC", SETUP_HEADER_MAGIC},
    {"SETUP_HEADER_VERSION", SETUP_HEADER_VERSION},
    {"SETUP_BOOT_FLAG", SETUP_BOOT_FLAG},
    {"SETUP_SIGNATURE", SETUP_SIGNATURE},
    {"COMMAND_LINE_MAX", COMMAND_LINE_MAX},
    {"LOADED_HIGH", LOADED_HIGH},
    {"KASLR_FLAG", KASLR_FLAG},
    {"CAN_USE_HEAP", CAN_USE_HEAP},
    {"XLF_KERNEL_64", XLF_KERNEL_64},
    {"XLF_CAN_BE_LOADED_ABOVE_4G", XLF_CAN_BE_LOADED_ABOVE_4G},
    {"XLF_EFI_HANDOVER_32", XLF_EFI_HANDOVER_32},
    {"XLF_EFI_HANDOVER_64", XLF_EFI_HANDOVER_64},
    {"XLF_EFI_KEXEC", XLF_EFI_KEXEC},
    {"XLF_5LEVEL", XLF_5LEVEL},
    {"XLF_5LEVEL_ENABLED", XLF_5LEVEL_ENABLED},
    {"XLF_MEM_ENCRYPTION", XLF_MEM_ENCRYPTION},
    {"SETUP_DATA_INDIRECT", SETUP_DATA_INDIRECT},
    {"SETUP_DATA_RNG_SEED", SETUP_DATA_RNG_SEED},
};
#undef BP
#undef SH

using namespace image_layout;

// Shared by assembly and the linker scripts.
const constant layout_constants[] = {
    {"PE_HEADER_OFFSET", PE_HEADER_OFFSET},
    {"PE_SECTION_TABLE_END", PE_SECTION_TABLE_END},
    {"SETUP_HEADER_OFFSET", SETUP_HEADER_OFFSET},
    {"REALMODE_ENTRY_OFFSET", REALMODE_ENTRY_OFFSET},
    {"SETUP_CODE_START", SETUP_CODE_START},
    {"SETUP_ALWAYS_LOADED_END", SETUP_ALWAYS_LOADED_END},
    {"COMPAT_RECORD_OFFSET", COMPAT_RECORD_OFFSET},
    {"COMPAT_AREA_SIZE", COMPAT_AREA_SIZE},
    {"PM_START", PM_START},
    {"LM64_ENTRY_OFFSET", LM64_ENTRY_OFFSET},
    {"HANDOVER64_DISTANCE", HANDOVER64_DISTANCE},
    {"TEXT_ALIGN", TEXT_ALIGN},
    {"BOOT_STACK_SIZE", BOOT_STACK_SIZE},
    {"PGTABLE_POOL_SIZE", PGTABLE_POOL_SIZE},
    {"PAGING_SWITCH_PAGE_SIZE", PAGING_SWITCH_PAGE_SIZE},
    {"SECTION_ALIGNMENT", SECTION_ALIGNMENT},
    {"FILE_ALIGNMENT", FILE_ALIGNMENT},
    {"COMPAT_TYPE_ENTRY", COMPAT_TYPE_ENTRY},
    {"COMPAT_ENTRY_SIZE", COMPAT_ENTRY_SIZE},
    {"COMPAT_MACHINE_I386", COMPAT_MACHINE_I386},
    {"KERNEL_INFO_MAGIC", KERNEL_INFO_MAGIC},
    {"KERNEL_INFO_SIZE", KERNEL_INFO_SIZE},
    {"KERNEL_INFO_SETUP_TYPE_MAX", KERNEL_INFO_SETUP_TYPE_MAX},
    {"ZSTD_FRAME_MAGIC", ZSTD_FRAME_MAGIC},
    {"ZSTD_DCTX_SIZE", ZSTD_estimateDCtxSize()},
    {"BOOT_HEAP_SIZE", boot_heap_size_for(ZSTD_estimateDCtxSize())},
};

// Write to a temporary name and rename, so a failure leaves no partial file
// behind and an unchanged output keeps its time stamp.
bool write_file(const std::string &path, const std::string &text) {
    if (FILE *old = std::fopen(path.c_str(), "rb")) {
        std::string cur;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, old)) > 0)
            cur.append(buf, n);
        std::fclose(old);
        if (cur == text)
            return true;
    }
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

std::string hex(unsigned long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", v);
    return buf;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <asm_constants.h> <layout_constants.ld>\n", argv[0]);
        return 2;
    }
    std::string h = "// Generated by image/gen_constants.cpp from boot/boot_params.h and\n"
                    "// image/image_layout.h. Do not edit.\n#pragma once\n\n";
    for (const constant &c : record_constants)
        h += "#define " + std::string(c.name) + " " + hex(c.value) + "\n";
    h += "\n";
    for (const constant &c : layout_constants)
        h += "#define " + std::string(c.name) + " " + hex(c.value) + "\n";

    std::string ld = "/* Generated by image/gen_constants.cpp. Do not edit. */\n";
    for (const constant &c : layout_constants)
        ld += "HIDDEN(" + std::string(c.name) + " = " + hex(c.value) + ");\n";
    ld += "HIDDEN(SETUP_SIGNATURE = " + hex(SETUP_SIGNATURE) + ");\n";

    if (!write_file(argv[1], h) || !write_file(argv[2], ld)) {
        std::fprintf(stderr, "gen_constants: cannot write output\n");
        return 1;
    }
    return 0;
}
