// Multiboot shim: boots the image (the multiboot module) the way a 32-bit or
// 64-bit boot loader of the boot protocol does. It copies the image's
// protected-mode part to its load address, fills a zeroed boot_params from
// the image's own header, the multiboot memory map and the command line, and
// enters the 32-bit start-up entry with ESI = record, or after building 4- or
// 5-level identity tables of the first 4 GiB, the 64-bit entry 0x200 further
// with RSI = record. A second module becomes the initrd, moved high as a
// boot loader would. Every step is reported as "shim: key=value".
//
// Memory: the shim and all it hands over lie at [8 MiB, shim_end), QEMU puts
// the module after that; the copy must not overlap either of them.
#include <stddef.h>
#include <stdint.h>

#include "boot/boot_params.h"
#include "samples/core/serial.h"
#include "shim_console.h"
#include "shim_core_place.h"
#include "shim_options.h"

extern "C" {
extern char shim_start[], shim_end[];
[[noreturn]] void shim_enter_32(uint32_t entry, const boot_params *bp);
[[noreturn]] void shim_enter_64(uint32_t entry, const boot_params *bp, uint32_t top_table,
                                uint32_t cr4);
}

namespace {
constexpr uint32_t MULTIBOOT_LOADER_MAGIC = 0x2badb002;
constexpr uint32_t MBI_MEMORY = 1u << 0, MBI_CMDLINE = 1u << 2, MBI_MODULES = 1u << 3,
                   MBI_MMAP = 1u << 6;
constexpr uint8_t SHIM_LOADER_TYPE = 0xff;
constexpr uint32_t SETUP_DATA_BYTES = 96; // enough for every fixed-size node kind
constexpr uint64_t PAGE_2M = 0x200000;
constexpr uint32_t CR4_PAE = 1u << 5, CR4_LA57 = 1u << 12;

struct multiboot_info {
    uint32_t flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
    uint32_t syms[4];
    uint32_t mmap_length, mmap_addr;
} __attribute__((packed));

struct multiboot_module {
    uint32_t mod_start, mod_end, string, reserved;
} __attribute__((packed));

struct multiboot_mmap_entry {
    uint32_t size; // of the rest of the entry
    uint64_t addr, len;
    uint32_t type;
} __attribute__((packed));

// A setup_data node: next, type, len, then its data.
struct setup_node {
    uint64_t next;
    uint32_t type;
    uint32_t len;
    uint8_t data[SETUP_DATA_BYTES];
};
static_assert(offsetof(setup_node, data) == sizeof(setup_data));

alignas(4096) boot_params record;
char cmdline[4096];
alignas(8) setup_node nodes[SHIM_MAX_SETUP_DATA];
alignas(
    4096) uint64_t tables[7][512]; // top (5-level), 4-level top, 512 GiB table, four 1 GiB tables

void copy_bytes(void *dst, const void *src, size_t n) {
    auto *d = static_cast<uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    if (d < s) {
        for (size_t i = 0; i < n; i++)
            d[i] = s[i];
    } else {
        for (size_t i = n; i-- > 0;)
            d[i] = s[i];
    }
}

bool overlaps(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
    return a < b + b_len && b < a + a_len;
}

void cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
    asm volatile("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(sub));
}

bool cpu_has_long_mode() {
    uint32_t r[4];
    cpuid(0x80000000, 0, r);
    if (r[0] < 0x80000001)
        return false;
    cpuid(0x80000001, 0, r);
    return r[3] & (1u << 29);
}

bool cpu_has_la57() {
    uint32_t r[4];
    cpuid(0, 0, r);
    if (r[0] < 7)
        return false;
    cpuid(7, 0, r);
    return r[2] & (1u << 16);
}

// Identity map of the first 4 GiB with 2 MiB pages; returns the top table.
uint32_t build_identity_tables(bool five_level) {
    uint64_t *top5 = tables[0], *top4 = tables[1], *gib512 = tables[2];
    top4[0] = reinterpret_cast<uint32_t>(gib512) | 3;
    for (unsigned i = 0; i < 4; i++) {
        gib512[i] = reinterpret_cast<uint32_t>(tables[3 + i]) | 3;
        for (unsigned j = 0; j < 512; j++)
            tables[3 + i][j] = (uint64_t{i} * 512 + j) * PAGE_2M | 0x83;
    }
    if (!five_level)
        return reinterpret_cast<uint32_t>(top4);
    top5[0] = reinterpret_cast<uint32_t>(top4) | 3;
    return reinterpret_cast<uint32_t>(top5);
}

void fill_e820(const multiboot_info *mbi, const shim_options &opt) {
    unsigned n = 0;
    if (mbi->flags & MBI_MMAP) {
        for (uint32_t at = 0; at + sizeof(multiboot_mmap_entry) <= mbi->mmap_length &&
                              n < E820_MAX_ENTRIES_ZEROPAGE;) {
            const auto *e = reinterpret_cast<const multiboot_mmap_entry *>(mbi->mmap_addr + at);
            record.e820_table[n++] = {e->addr, e->len, e->type};
            at += e->size + 4;
        }
    } else if (mbi->flags & MBI_MEMORY) {
        record.e820_table[n++] = {0, uint64_t{mbi->mem_lower} * 1024, E820_TYPE_RAM};
        record.e820_table[n++] = {0x100000, uint64_t{mbi->mem_upper} * 1024, E820_TYPE_RAM};
    }
    if (opt.extra_ram_size && n < E820_MAX_ENTRIES_ZEROPAGE)
        record.e820_table[n++] = {opt.extra_ram_start, opt.extra_ram_size, E820_TYPE_RAM};
    record.e820_entries = static_cast<uint8_t>(n);
}

// A second module is the initrd. Like a boot loader, put it as high as the
// header allows, at the top of the highest RAM below that bound, above
// everything the shim and QEMU placed.
void place_initrd(const multiboot_module &rd, uint64_t floor) {
    const uint32_t size = rd.mod_end - rd.mod_start;
    uint64_t limit = uint64_t{record.hdr.initrd_addr_max} + 1;
    if (limit > 0x100000000ull)
        limit = 0x100000000ull;
    uint64_t best = 0;
    for (unsigned i = 0; i < record.e820_entries; i++) {
        const boot_e820_entry &e = record.e820_table[i];
        uint64_t end = e.addr + e.size < limit ? e.addr + e.size : limit;
        if (e.type != E820_TYPE_RAM || end < size)
            continue;
        uint64_t start = (end - size) & ~uint64_t{0xfff};
        if (start >= e.addr && start >= floor && start > best)
            best = start;
    }
    if (!best)
        shim_fail("no room for the initrd below initrd_addr_max");
    copy_bytes(reinterpret_cast<void *>(static_cast<uint32_t>(best)),
               reinterpret_cast<const void *>(rd.mod_start), size);
    record.hdr.ramdisk_image = static_cast<uint32_t>(best);
    record.hdr.ramdisk_size = size;
    record.ext_ramdisk_image = 0;
    record.ext_ramdisk_size = 0;
    say_hex("initrd", best);
    say_hex("initrd_size", size);
}

void add_setup_data(const shim_options &opt) {
    for (unsigned i = opt.setup_data_count; i-- > 0;) {
        nodes[i].type = opt.setup_data[i];
        nodes[i].len = SETUP_DATA_BYTES;
        nodes[i].next = record.hdr.setup_data;
        record.hdr.setup_data = reinterpret_cast<uint32_t>(&nodes[i]);
    }
}

void say_setup_data(const shim_options &opt) {
    serial_write("shim: setup_data=");
    for (unsigned i = 0; i < opt.setup_data_count; i++) {
        if (i)
            serial_write(",");
        console_hex(opt.setup_data[i]);
    }
    serial_write("\n");
}

// The copy to [dest, dest + size) must leave the shim and the module intact.
void check_destination(uint32_t dest, uint32_t size, const multiboot_module *mod,
                       uint32_t mod_size) {
    const uint32_t shim_base = reinterpret_cast<uint32_t>(shim_start);
    if (overlaps(dest, size, shim_base, reinterpret_cast<uint32_t>(shim_end) - shim_base))
        shim_fail("image would overlap the shim; choose another shim.load");
    if (overlaps(dest, size, mod->mod_start, mod_size))
        shim_fail("image would overlap the multiboot module; choose another shim.load");
    if (uint64_t{dest} + size > 0x100000000ull)
        shim_fail("image would end above 4 GiB");
}

// Core mode has no image header: the record gets the fields a core checks.
void fill_own_header() {
    record.hdr.header = SETUP_HEADER_MAGIC;
    record.hdr.version = SETUP_HEADER_VERSION;
    record.hdr.boot_flag = SETUP_BOOT_FLAG;
    record.hdr.kernel_alignment = 0x200000;
    record.hdr.cmdline_size = 0x7ff;
}

void fill_screen() {
    screen_info &s = record.screen_info;
    s.orig_video_mode = 3;
    s.orig_video_cols = 80;
    s.orig_video_lines = 25;
    s.orig_video_isVGA = VIDEO_TYPE_VGAC;
    s.orig_video_points = 16;
}
} // namespace

extern "C" [[noreturn]] void shim_main(uint32_t magic, const multiboot_info *mbi) {
    serial_init();
    serial_write("\n");
    if (magic != MULTIBOOT_LOADER_MAGIC)
        shim_fail("not started by a multiboot loader");
    shim_options opt;
    const char *raw =
        (mbi->flags & MBI_CMDLINE) ? reinterpret_cast<const char *>(mbi->cmdline) : "";
    if (const char *bad = parse_shim_cmdline(raw, true, opt, cmdline, sizeof cmdline)) {
        say_text("bad_option", bad);
        shim_fail("unknown or malformed shim option");
    }
    if (!(mbi->flags & MBI_MODULES) || mbi->mods_count < 1)
        shim_fail("no image: pass it as the multiboot module (-initrd)");
    const auto *mod = reinterpret_cast<const multiboot_module *>(mbi->mods_addr);
    const auto *image = reinterpret_cast<const uint8_t *>(mod->mod_start);
    const uint32_t image_size = mod->mod_end - mod->mod_start;
    say_hex("image", mod->mod_start);
    say_hex("image_size", image_size);

    const bool core_mode = opt.core != 0;
    uint32_t pm_offset = 0, pm_size = 0;
    const setup_header *hdr = nullptr;
    if (core_mode) {
        check_destination(opt.core, image_size, mod, image_size);
    } else {
        if (image_size < 0x400)
            shim_fail("image too small");
        hdr = reinterpret_cast<const setup_header *>(image + offsetof(boot_params, hdr));
        if (hdr->header != SETUP_HEADER_MAGIC)
            shim_fail("image has no boot header (HdrS)");
        const uint32_t setup_sects = hdr->setup_sects ? hdr->setup_sects : 4;
        pm_offset = (setup_sects + 1) * 512;
        if (pm_offset + 0x200 >= image_size)
            shim_fail("image has no protected-mode part");
        pm_size = image_size - pm_offset;
        say_hex("pm_offset", pm_offset);
        say_hex("pm_size", pm_size);
        check_destination(opt.load, pm_size, mod, image_size);
    }

    // The record: zeroed (or, to mimic a careless loader, the image's first
    // 4 KiB), then the image's own header, then what this loader knows.
    if (core_mode) {
        fill_own_header();
    } else {
        if (opt.copy4k)
            copy_bytes(&record, image, sizeof record);
        // The header's length follows from its jump: it ends where the jump lands.
        uint32_t hdr_len = 0x202 + (hdr->jump >> 8) - 0x1f1;
        if (hdr_len > sizeof(setup_header))
            hdr_len = sizeof(setup_header);
        copy_bytes(&record.hdr, hdr, hdr_len);
    }
    record.hdr.type_of_loader = SHIM_LOADER_TYPE;
    record.hdr.code32_start = opt.load;
    record.hdr.cmd_line_ptr = reinterpret_cast<uint32_t>(cmdline);
    record.ext_cmd_line_ptr = 0;
    fill_e820(mbi, opt);
    if (!core_mode && mbi->mods_count >= 2) {
        uint64_t floor = 0x1000000;
        for (uint32_t i = 0; i < mbi->mods_count; i++)
            if (mod[i].mod_end > floor)
                floor = mod[i].mod_end;
        place_initrd(mod[1], floor);
    }
    add_setup_data(opt);
    if (opt.vga)
        fill_screen();

    say_hex("record", reinterpret_cast<uint32_t>(&record));
    say_text("cmdline", cmdline);
    say_hex("e820_entries", record.e820_entries);
    say_setup_data(opt);
    say_hex("sentinel", record.sentinel);
    say_hex("load", opt.load);

    uint32_t top = 0, cr4 = CR4_PAE;
    if (core_mode)
        opt.entry = 64;
    if (opt.entry == 64) {
        if (!cpu_has_long_mode())
            shim_fail("the processor has no long mode");
        const bool five = opt.la57 && cpu_has_la57();
        if (opt.la57 && !five)
            say_text("la57", "unavailable");
        top = build_identity_tables(five);
        if (five)
            cr4 |= CR4_LA57;
        say_hex("paging", five ? 5 : 4);
    }

    uint32_t entry;
    if (core_mode) {
        const char *why = nullptr;
        say_hex("core", opt.core);
        say_hex("voff", opt.voff);
        entry = place_unpacked_core(image, image_size, opt.core, opt.voff, &why);
        if (!entry)
            shim_fail(why);
    } else {
        copy_bytes(reinterpret_cast<void *>(opt.load), image + pm_offset, pm_size);
        entry = opt.load + (opt.entry == 64 ? 0x200 : 0);
    }
    say_hex("entry_addr", entry);
    serial_write(opt.entry == 64 ? "shim: entry=64\n" : "shim: entry=32\n");
    if (opt.entry == 64)
        shim_enter_64(entry, &record, top, cr4);
    shim_enter_32(entry, &record);
}
