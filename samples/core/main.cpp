// Sample kernel core: reports on COM1 what the boot image handed over, checks
// its own placement and relocation, and leaves QEMU with a pass or fail code.
//
// Report format (boot tests parse it; keep it stable):
//   Lines end in "\r\n". The report starts with the line "CORE REPORT" (after a
//   line break, since earlier output may not end with one), then one
//   "key=value" per line, then exactly one verdict line:
//     CORE PASS
//     CORE FAIL: <reason>
//   after which the core writes CORE_EXIT_PASS (0x10) or CORE_EXIT_FAIL (0x11)
//   to isa-debug-exit (port 0xf4), so QEMU exits with 33 or 35.
//   Numbers are hexadecimal with "0x"; counts and flags (e820_entries,
//   setup_data_count, eddbuf_entries, edd_mbr_sig_buf_entries, cr4_la57,
//   paging_levels, acpi_rsdp_valid, edid_header_valid, scrub_residue,
//   setup_data_truncated) are decimal. Texts are raw, with bytes outside 0x20..0x7e and
//   '\' written as \xNN. Lists are comma-separated.
//   Keys:
//     load_phys                 physical address of the core's first byte
//     virt_offset_64, virt_offset_32s, virt_offset_32s_insn, virt_offset_inv
//                               virtual offset implied by each relocation site
//     virt_offset               the common value (only when all agree)
//     boot_params               the record's address (RSI at entry)
//     entry_rsp, entry_rflags   stack pointer and flags at entry
//     cs, ds, ss, cr0, cr3, cr4, efer, idt_limit, gdt_limit
//     cr4_la57                  0 or 1; paging_levels 4 or 5
//     hdr.<field>               every setup_header field by its name
//     cmdline_addr              (ext_cmd_line_ptr << 32) | cmd_line_ptr
//     cmdline                   the command line text (only when the address is not 0)
//     e820_entries, e820.<i>=addr,size,type   the record's memory map
//     setup_data_count, setup_data=<kind>,<kind>,...  kinds in chain order (at
//                               most 32 nodes are walked; setup_data_truncated=1 beyond)
//     screen.<field>            the screen_info fields boot tests check
//     efi.loader_signature      the 4 signature bytes as text; efi.systab,
//                               efi.memmap (64-bit), efi.memmap_size, efi.memdesc_size,
//                               efi.memdesc_version
//     acpi_rsdp_addr, acpi_rsdp_valid (0/1: "RSD PTR " and checksum of 20 bytes)
//     sentinel, kbd_status, secure_boot, alt_mem_k, cc_blob_address, tboot_addr,
//     ext_ramdisk_image, ext_ramdisk_size, ext_cmd_line_ptr, eddbuf_entries,
//     edd_mbr_sig_buf_entries, edid_header_valid (0/1)
//     scrub_residue             count of nonzero bytes in the ranges a record
//                               scrub clears, acpi_rsdp_addr excepted
//     ramdisk_fnv               32-bit FNV-1a of the ramdisk's bytes; only when the
//                               command line holds the word "core.ramdisk_fnv"
//                               (the ramdisk must then be mapped)
//     bulk_sites_64, bulk_sites_32s, bulk_sites_inv, bulk_sites_wrong
//                               (decimal; the kernel-scale core only) sites of its
//                               generated bulk checked, of each kind, and how many
//                               were wrong; bulk_first_wrong, the link-time address
//                               of the first wrong one
//   Reasons for CORE FAIL: "no boot_params", "boot header magic missing",
//   "relocation sites disagree", "load address not 2 MiB aligned",
//   "virtual offset not 2 MiB aligned", "image data damaged",
//   "bulk relocation site wrong" (the kernel-scale core).
#include <stddef.h>
#include <stdint.h>

#include "boot/boot_params.h"
#include "core_layout.h"
#include "extra_checks.h"
#include "image_pattern.h"
#include "reloc_check.h"
#include "report.h"
#include "serial.h"

extern "C" [[noreturn]] void core_exit(uint32_t value);

namespace {
constexpr uint64_t ALIGN_2M = 0x200000;
constexpr unsigned MAX_SETUP_DATA_NODES = 32;
constexpr size_t MAX_CMDLINE = 4096;

// Names inline, no pointers: a table of pointers would need relocation and
// point into the (unmapped) kernel mapping.
struct field_desc {
    char name[32];
    uint16_t offset;
    uint8_t size;
};

#define HDR_FIELD(f)                                                                               \
    { "hdr." #f, offsetof(boot_params, hdr) + offsetof(setup_header, f), sizeof(setup_header::f) }
constexpr field_desc hdr_fields[] = {
    HDR_FIELD(setup_sects),
    HDR_FIELD(root_flags),
    HDR_FIELD(syssize),
    HDR_FIELD(ram_size),
    HDR_FIELD(vid_mode),
    HDR_FIELD(root_dev),
    HDR_FIELD(boot_flag),
    HDR_FIELD(jump),
    HDR_FIELD(header),
    HDR_FIELD(version),
    HDR_FIELD(realmode_swtch),
    HDR_FIELD(start_sys_seg),
    HDR_FIELD(kernel_version),
    HDR_FIELD(type_of_loader),
    HDR_FIELD(loadflags),
    HDR_FIELD(setup_move_size),
    HDR_FIELD(code32_start),
    HDR_FIELD(ramdisk_image),
    HDR_FIELD(ramdisk_size),
    HDR_FIELD(bootsect_kludge),
    HDR_FIELD(heap_end_ptr),
    HDR_FIELD(ext_loader_ver),
    HDR_FIELD(ext_loader_type),
    HDR_FIELD(cmd_line_ptr),
    HDR_FIELD(initrd_addr_max),
    HDR_FIELD(kernel_alignment),
    HDR_FIELD(relocatable_kernel),
    HDR_FIELD(min_alignment),
    HDR_FIELD(xloadflags),
    HDR_FIELD(cmdline_size),
    HDR_FIELD(hardware_subarch),
    HDR_FIELD(hardware_subarch_data),
    HDR_FIELD(payload_offset),
    HDR_FIELD(payload_length),
    HDR_FIELD(setup_data),
    HDR_FIELD(pref_address),
    HDR_FIELD(init_size),
    HDR_FIELD(handover_offset),
    HDR_FIELD(kernel_info_offset),
};
#undef HDR_FIELD

#define SCREEN_FIELD(f)                                                                            \
    { "screen." #f, offsetof(screen_info, f), sizeof(screen_info::f) }
constexpr field_desc screen_fields[] = {
    SCREEN_FIELD(orig_x),
    SCREEN_FIELD(orig_y),
    SCREEN_FIELD(ext_mem_k),
    SCREEN_FIELD(orig_video_mode),
    SCREEN_FIELD(orig_video_cols),
    SCREEN_FIELD(orig_video_lines),
    SCREEN_FIELD(orig_video_isVGA),
    SCREEN_FIELD(orig_video_points),
    SCREEN_FIELD(lfb_width),
    SCREEN_FIELD(lfb_height),
    SCREEN_FIELD(lfb_depth),
    SCREEN_FIELD(lfb_base),
    SCREEN_FIELD(lfb_size),
    SCREEN_FIELD(lfb_linelength),
    SCREEN_FIELD(red_size),
    SCREEN_FIELD(red_pos),
    SCREEN_FIELD(green_size),
    SCREEN_FIELD(green_pos),
    SCREEN_FIELD(blue_size),
    SCREEN_FIELD(blue_pos),
    SCREEN_FIELD(rsvd_size),
    SCREEN_FIELD(rsvd_pos),
    SCREEN_FIELD(pages),
    SCREEN_FIELD(capabilities),
    SCREEN_FIELD(ext_lfb_base),
    SCREEN_FIELD(flags),
};
#undef SCREEN_FIELD

#define BP_FIELD(f)                                                                                \
    { #f, offsetof(boot_params, f), sizeof(boot_params::f) }
constexpr field_desc record_fields[] = {
    BP_FIELD(acpi_rsdp_addr),   BP_FIELD(sentinel),          BP_FIELD(kbd_status),
    BP_FIELD(secure_boot),      BP_FIELD(alt_mem_k),         BP_FIELD(cc_blob_address),
    BP_FIELD(tboot_addr),       BP_FIELD(ext_ramdisk_image), BP_FIELD(ext_ramdisk_size),
    BP_FIELD(ext_cmd_line_ptr),
};
#undef BP_FIELD

// Ranges that a record scrub clears, without acpi_rsdp_addr (the loader
// fills that one again after the scrub).
struct byte_range {
    uint16_t offset, length;
};
constexpr byte_range scrubbed_ranges[] = {
    {0x054, 0x004}, {0x078, 0x008}, {0x0c0, 0x07c}, {0x140, 0x080}, {0x1eb, 0x001},
    {0x1ed, 0x004}, {0x26c, 0x024}, {0xcd0, 0x030}, {0xeec, 0x114},
};

uint64_t read_le(const void *base, size_t offset, size_t size) {
    const auto *p = static_cast<const volatile uint8_t *>(base) + offset;
    uint64_t v = 0;
    for (size_t i = size; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

void report_fields(const void *base, const field_desc *fields, size_t count) {
    for (size_t i = 0; i < count; i++)
        report_hex(fields[i].name, read_le(base, fields[i].offset, fields[i].size));
}

uint64_t read_cr0() {
    uint64_t v;
    asm volatile("mov %%cr0, %0" : "=r"(v));
    return v;
}
uint64_t read_cr3() {
    uint64_t v;
    asm volatile("mov %%cr3, %0" : "=r"(v));
    return v;
}
uint64_t read_cr4() {
    uint64_t v;
    asm volatile("mov %%cr4, %0" : "=r"(v));
    return v;
}
uint16_t read_cs() {
    uint16_t v;
    asm volatile("mov %%cs, %0" : "=r"(v));
    return v;
}
uint16_t read_ds() {
    uint16_t v;
    asm volatile("mov %%ds, %0" : "=r"(v));
    return v;
}
uint16_t read_ss() {
    uint16_t v;
    asm volatile("mov %%ss, %0" : "=r"(v));
    return v;
}

uint64_t read_efer() {
    uint32_t lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(0xc0000080u));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

struct __attribute__((packed)) table_register {
    uint16_t limit;
    uint64_t base;
};

uint16_t idt_limit() {
    table_register r;
    asm volatile("sidt %0" : "=m"(r));
    return r.limit;
}
uint16_t gdt_limit() {
    table_register r;
    asm volatile("sgdt %0" : "=m"(r));
    return r.limit;
}

constexpr uint64_t CR4_LA57 = 1u << 12;

void report_machine(uint64_t rflags, uint64_t rsp) {
    report_hex("entry_rsp", rsp);
    report_hex("entry_rflags", rflags);
    report_hex("cs", read_cs());
    report_hex("ds", read_ds());
    report_hex("ss", read_ss());
    report_hex("cr0", read_cr0());
    report_hex("cr3", read_cr3());
    const uint64_t cr4 = read_cr4();
    report_hex("cr4", cr4);
    report_dec("cr4_la57", (cr4 & CR4_LA57) ? 1 : 0);
    report_dec("paging_levels", (cr4 & CR4_LA57) ? 5 : 4);
    report_hex("efer", read_efer());
    report_hex("idt_limit", idt_limit());
    report_hex("gdt_limit", gdt_limit());
}

void report_cmdline(const boot_params *bp) {
    const uint64_t addr =
        (static_cast<uint64_t>(bp->ext_cmd_line_ptr) << 32) | bp->hdr.cmd_line_ptr;
    report_hex("cmdline_addr", addr);
    if (addr)
        report_text("cmdline", reinterpret_cast<const char *>(addr), MAX_CMDLINE);
}

bool cmdline_has_word(const boot_params *bp, const char *word) {
    const auto *p = reinterpret_cast<const char *>(
        (static_cast<uint64_t>(bp->ext_cmd_line_ptr) << 32) | bp->hdr.cmd_line_ptr);
    if (!p)
        return false;
    for (size_t i = 0; i < MAX_CMDLINE && p[i]; i++) {
        if (i && p[i - 1] != ' ')
            continue;
        size_t n = 0;
        while (word[n] && p[i + n] == word[n])
            n++;
        if (!word[n] && (p[i + n] == ' ' || p[i + n] == 0))
            return true;
    }
    return false;
}

void report_ramdisk(const boot_params *bp) {
    if (!cmdline_has_word(bp, "core.ramdisk_fnv"))
        return;
    const uint64_t addr =
        (static_cast<uint64_t>(bp->ext_ramdisk_image) << 32) | bp->hdr.ramdisk_image;
    const uint64_t size =
        (static_cast<uint64_t>(bp->ext_ramdisk_size) << 32) | bp->hdr.ramdisk_size;
    const auto *p = reinterpret_cast<const volatile uint8_t *>(addr);
    uint32_t h = 0x811c9dc5;
    for (uint64_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x01000193;
    report_hex("ramdisk_fnv", h);
}

void report_e820(const boot_params *bp) {
    unsigned n = bp->e820_entries;
    report_dec("e820_entries", n);
    if (n > E820_MAX_ENTRIES_ZEROPAGE)
        n = E820_MAX_ENTRIES_ZEROPAGE;
    for (unsigned i = 0; i < n; i++) {
        const boot_e820_entry &e = bp->e820_table[i];
        report_indexed_key("e820.", i);
        report_put_hex(e.addr);
        report_put_sep();
        report_put_hex(e.size);
        report_put_sep();
        report_put_hex(e.type);
        report_end_line();
    }
}

// The chain lies outside the record; the walk is bounded so that a loop or
// a stray pointer cannot keep the core from its verdict.
void report_setup_data(const boot_params *bp) {
    unsigned count = 0;
    uint64_t node = bp->hdr.setup_data;
    report_key("setup_data");
    for (; node && count < MAX_SETUP_DATA_NODES; count++) {
        const auto *sd = reinterpret_cast<const volatile setup_data *>(node);
        if (count)
            report_put_sep();
        report_put_hex(sd->type);
        node = sd->next;
    }
    report_end_line();
    report_dec("setup_data_count", count);
    if (node)
        report_dec("setup_data_truncated", 1);
}

void report_efi(const boot_params *bp) {
    const efi_info &e = bp->efi_info;
    char sig[5];
    for (int i = 0; i < 4; i++)
        sig[i] = static_cast<char>(read_le(&e.efi_loader_signature, i, 1));
    sig[4] = 0;
    report_text("efi.loader_signature", sig, 4);
    report_hex("efi.systab", (static_cast<uint64_t>(e.efi_systab_hi) << 32) | e.efi_systab);
    report_hex("efi.memmap", (static_cast<uint64_t>(e.efi_memmap_hi) << 32) | e.efi_memmap);
    report_hex("efi.memmap_size", e.efi_memmap_size);
    report_hex("efi.memdesc_size", e.efi_memdesc_size);
    report_hex("efi.memdesc_version", e.efi_memdesc_version);
}

bool rsdp_valid(uint64_t addr) {
    if (!addr)
        return false;
    const auto *p = reinterpret_cast<const volatile uint8_t *>(addr);
    const char sig[] = "RSD PTR ";
    uint8_t sum = 0;
    for (int i = 0; i < 8; i++)
        if (p[i] != static_cast<uint8_t>(sig[i]))
            return false;
    for (int i = 0; i < 20; i++)
        sum = static_cast<uint8_t>(sum + p[i]);
    return sum == 0;
}

bool edid_header_valid(const boot_params *bp) {
    const uint8_t *d = bp->edid_info.dummy;
    for (int i = 0; i < 8; i++)
        if (d[i] != ((i == 0 || i == 7) ? 0x00 : 0xff))
            return false;
    return true;
}

unsigned scrub_residue(const boot_params *bp) {
    const auto *raw = reinterpret_cast<const volatile uint8_t *>(bp);
    unsigned n = 0;
    for (const byte_range &r : scrubbed_ranges)
        for (unsigned i = 0; i < r.length; i++)
            n += raw[r.offset + i] != 0;
    return n;
}

void report_record(const boot_params *bp) {
    report_fields(bp, hdr_fields, sizeof(hdr_fields) / sizeof(hdr_fields[0]));
    report_cmdline(bp);
    report_ramdisk(bp);
    report_e820(bp);
    report_setup_data(bp);
    report_fields(&bp->screen_info, screen_fields,
                  sizeof(screen_fields) / sizeof(screen_fields[0]));
    report_efi(bp);
    report_fields(bp, record_fields, sizeof(record_fields) / sizeof(record_fields[0]));
    report_dec("acpi_rsdp_valid", rsdp_valid(bp->acpi_rsdp_addr));
    report_dec("eddbuf_entries", bp->eddbuf_entries);
    report_dec("edd_mbr_sig_buf_entries", bp->edd_mbr_sig_buf_entries);
    report_dec("edid_header_valid", edid_header_valid(bp));
    report_dec("scrub_residue", scrub_residue(bp));
}

bool sites_agree(const reloc_view &r) {
    return r.virt_offset_64 == r.virt_offset_32s && r.virt_offset_64 == r.virt_offset_32s_insn &&
           r.virt_offset_64 == r.virt_offset_inv;
}

// The first failed check of placement and relocation, or null.
const char *placement_failure(const reloc_view &r) {
    if (!sites_agree(r))
        return "relocation sites disagree";
    if (r.load_phys % ALIGN_2M)
        return "load address not 2 MiB aligned";
    if (r.virt_offset_64 % ALIGN_2M)
        return "virtual offset not 2 MiB aligned";
    if (!image_patterns_intact())
        return "image data damaged";
    return core_extra_checks(r);
}

[[noreturn]] void verdict(const char *failure) {
    if (failure) {
        serial_write("CORE FAIL: ");
        serial_write(failure);
        serial_write("\n");
        core_exit(CORE_EXIT_FAIL);
    }
    serial_write("CORE PASS\n");
    core_exit(CORE_EXIT_PASS);
}
} // namespace

extern "C" [[noreturn]] void core_main(const boot_params *bp, uint64_t entry_rflags,
                                       uint64_t entry_rsp) {
    serial_init();
    serial_write("\nCORE REPORT\n");
    const reloc_view r = inspect_relocations();
    report_hex("load_phys", r.load_phys);
    report_hex("virt_offset_64", r.virt_offset_64);
    report_hex("virt_offset_32s", r.virt_offset_32s);
    report_hex("virt_offset_32s_insn", r.virt_offset_32s_insn);
    report_hex("virt_offset_inv", r.virt_offset_inv);
    if (sites_agree(r))
        report_hex("virt_offset", r.virt_offset_64);
    report_hex("boot_params", reinterpret_cast<uint64_t>(bp));
    report_machine(entry_rflags, entry_rsp);
    if (!bp)
        verdict("no boot_params");
    report_record(bp);
    const char *failure = placement_failure(r);
    if (!failure && bp->hdr.header != SETUP_HEADER_MAGIC)
        failure = "boot header magic missing";
    verdict(failure);
}
