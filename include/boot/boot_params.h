// The boot parameter record and its sub-records: the binary contract between
// outside boot loaders, the 16-bit setup code, the loader, the firmware stub
// and the kernel core. Every offset below is fixed; nothing may move.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Packing drops all padding and lets fields sit on odd addresses. boot_params needs this because
// hdr starts at 0x1f1. Without it, boot_e820_entry would grow from 20 to 24 bytes and shift
// everything behind the table.
#define BOOT_PACKED __attribute__((packed))

struct screen_info {
    uint8_t orig_x;
    uint8_t orig_y;
    uint16_t ext_mem_k;
    uint16_t orig_video_page;
    uint8_t orig_video_mode;
    uint8_t orig_video_cols;
    uint8_t flags;
    uint8_t unused2;
    uint16_t orig_video_ega_bx;
    uint16_t unused3;
    uint8_t orig_video_lines;
    // This is a type code, one of the VIDEO_TYPE_ values, and not a yes/no flag, so compare it
    // with a constant instead of testing for nonzero.
    uint8_t orig_video_isVGA;
    uint16_t orig_video_points;
    uint16_t lfb_width;
    uint16_t lfb_height;
    uint16_t lfb_depth;
    // Low 32 bits of the framebuffer address. ext_lfb_base holds the upper 32 and counts only when
    // VIDEO_CAPABILITY_64BIT_BASE is set: 0x480000000 is stored as 0x80000000 here and 4 there.
    uint32_t lfb_base;
    // The unit depends on the video type: 64 KiB blocks for VIDEO_TYPE_VLFB, bytes for
    // VIDEO_TYPE_EFI.
    uint32_t lfb_size;
    uint16_t cl_magic;
    uint16_t cl_offset;
    uint16_t lfb_linelength;
    uint8_t red_size;
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t rsvd_size;
    uint8_t rsvd_pos;
    uint16_t vesapm_seg;
    uint16_t vesapm_off;
    uint16_t pages;
    uint16_t vesa_attributes;
    uint32_t capabilities;
    uint32_t ext_lfb_base;
    uint8_t _reserved[2];
} BOOT_PACKED;

// orig_video_isVGA values
enum : uint8_t {
    VIDEO_TYPE_VGAC = 0x01,
    VIDEO_TYPE_VLFB = 0x23,
    VIDEO_TYPE_EFI = 0x70,
};

// screen_info.capabilities bits
enum : uint32_t {
    VIDEO_CAPABILITY_SKIP_QUIRKS = 1u << 0,
    VIDEO_CAPABILITY_64BIT_BASE = 1u << 1,
};

struct apm_bios_info {
    uint16_t version;
    uint16_t cseg;
    uint32_t offset;
    uint16_t cseg_16;
    uint16_t dseg;
    uint16_t flags;
    uint16_t cseg_len;
    uint16_t cseg_16_len;
    uint16_t dseg_len;
} BOOT_PACKED;

struct ist_info {
    uint32_t signature;
    uint32_t command;
    uint32_t event;
    uint32_t perf_level;
} BOOT_PACKED;

struct sys_desc_table {
    uint16_t length;
    uint8_t table[14];
} BOOT_PACKED;

struct olpc_ofw_header {
    uint32_t ofw_magic;
    uint32_t ofw_version;
    uint32_t cif_handler;
    uint32_t irq_desc_table;
} BOOT_PACKED;

struct edid_info {
    uint8_t dummy[128];
} BOOT_PACKED;

struct efi_info {
    uint32_t efi_loader_signature;
    uint32_t efi_systab;
    uint32_t efi_memdesc_size;
    uint32_t efi_memdesc_version;
    uint32_t efi_memmap;
    uint32_t efi_memmap_size;
    // Upper halves of efi_systab and efi_memmap. A 64-bit address is (uint64_t)hi << 32 | lo, and
    // the cast must come before the shift.
    uint32_t efi_systab_hi;
    uint32_t efi_memmap_hi;
} BOOT_PACKED;

// efi_loader_signature values, as the four ASCII bytes read little-endian
constexpr uint32_t EFI64_LOADER_SIGNATURE = 0x34364c45; // "EL64"
constexpr uint32_t EFI32_LOADER_SIGNATURE = 0x32334c45; // "EL32"

// The fixed 32-bit base type lets the enum hold any number firmware reports, including ones not
// listed here, and makes room for 0xefffffff.
enum e820_type : uint32_t {
    E820_TYPE_RAM = 1,
    E820_TYPE_RESERVED = 2,
    E820_TYPE_ACPI = 3,
    E820_TYPE_NVS = 4,
    E820_TYPE_UNUSABLE = 5,
    E820_TYPE_PMEM = 7,
    E820_TYPE_PRAM = 12,
    E820_TYPE_RESERVED_KERN = 128,
    E820_TYPE_SOFT_RESERVED = 0xefffffff,
};

struct boot_e820_entry {
    uint64_t addr;
    // A length, not an end address: the range covers [addr, addr + size).
    uint64_t size;
    uint32_t type;
} BOOT_PACKED;

struct edd_device_params {
    uint16_t length;
    uint16_t info_flags;
    uint32_t num_default_cylinders;
    uint32_t num_default_heads;
    uint32_t sectors_per_track;
    uint64_t number_of_sectors;
    uint16_t bytes_per_sector;
    // Falls at offset 26, which is not a multiple of four, so only packing keeps it and the fields
    // after it in place.
    uint32_t dpte_ptr;
    uint16_t key;
    uint8_t device_path_info_length;
    uint8_t reserved2;
    uint16_t reserved3;
    uint8_t host_bus_type[4];
    uint8_t interface_type[8];
    uint8_t interface_path[8];
    uint8_t device_path[16];
    uint8_t reserved4;
    uint8_t checksum;
} BOOT_PACKED;

// Eight bytes of its own plus the 74-byte params make 82. The six entries of eddbuf take 492
// bytes, from 0xd00 to 0xeec.
struct edd_info {
    uint8_t device;
    uint8_t version;
    uint16_t interface_support;
    uint16_t legacy_max_cylinder;
    uint8_t legacy_max_head;
    uint8_t legacy_sectors_per_track;
    edd_device_params params;
} BOOT_PACKED;

// 128 entries of 20 bytes fill 0x2d0 to 0xcd0, and the count still fits the one-byte e820_entries.
// Longer maps continue in a SETUP_DATA_E820_EXTENSION node.
constexpr unsigned E820_MAX_ENTRIES_ZEROPAGE = 128;
constexpr unsigned EDDMAXNR = 6;
constexpr unsigned EDD_MBR_SIG_MAX = 16;

// Occupies the same offsets, 0x1f1 to 0x26c, in the image file and in boot_params, so a loader can
// copy it across unchanged.
struct setup_header {
    // Counts 512-byte sectors after the boot sector. With PM_START at 0x5000 the setup part is 40
    // sectors, which makes this 39.
    uint8_t setup_sects;
    uint16_t root_flags;
    // Size of the protected-mode part in 16-byte units, so 0x1000 bytes count as 0x100.
    uint32_t syssize;
    uint16_t ram_size;
    uint16_t vid_mode;
    uint16_t root_dev;
    uint16_t boot_flag;
    // A two-byte short jump over the header. Its second byte also tells loaders where the header
    // ends, at 0x202 plus that byte: 0x6a gives 0x26c.
    uint16_t jump;
    uint32_t header;
    uint16_t version;
    uint32_t realmode_swtch;
    uint16_t start_sys_seg;
    uint16_t kernel_version;
    uint8_t type_of_loader;
    uint8_t loadflags;
    uint16_t setup_move_size;
    uint32_t code32_start;
    uint32_t ramdisk_image;
    uint32_t ramdisk_size;
    uint32_t bootsect_kludge;
    uint16_t heap_end_ptr;
    uint8_t ext_loader_ver;
    uint8_t ext_loader_type;
    uint32_t cmd_line_ptr;
    uint32_t initrd_addr_max;
    uint32_t kernel_alignment;
    uint8_t relocatable_kernel;
    // An exponent, unlike kernel_alignment, which is in bytes: 21 means 2 MiB.
    uint8_t min_alignment;
    uint16_t xloadflags;
    uint32_t cmdline_size;
    uint32_t hardware_subarch;
    uint64_t hardware_subarch_data;
    // Counted from the start of the protected-mode part, so the file offset is PM_START plus this
    // value.
    uint32_t payload_offset;
    uint32_t payload_length;
    // Physical address of the first setup_data node, or 0 for an empty chain.
    uint64_t setup_data;
    uint64_t pref_address;
    uint32_t init_size;
    // Names the 32-bit hand-over entry, counted from the protected-mode start. The 64-bit entry
    // lies HANDOVER64_DISTANCE (0x200) further on.
    uint32_t handover_offset;
    uint32_t kernel_info_offset;
} BOOT_PACKED;

// Header constants that loaders rely on.
constexpr uint32_t SETUP_HEADER_MAGIC = 0x53726448; // "HdrS"
// Major number in the high byte, minor in the low one: 0x020f is protocol 2.15.
constexpr uint16_t SETUP_HEADER_VERSION = 0x020f;
constexpr uint16_t SETUP_BOOT_FLAG = 0xaa55;
// Lies in memory as 55 aa 5a 5a. Finding it shows that the setup sectors beyond the ones loaded in
// every case have arrived.
constexpr uint32_t SETUP_SIGNATURE = 0x5a5aaa55;
// The header's cmdline_size: the longest command line, in bytes without its
// NUL, that the image reads or produces.
constexpr uint32_t COMMAND_LINE_MAX = 0x7ff;

// loadflags bits
enum : uint8_t {
    LOADED_HIGH = 1u << 0,
    KASLR_FLAG = 1u << 1,
    QUIET_FLAG = 1u << 5,
    KEEP_SEGMENTS = 1u << 6,
    // heap_end_ptr means something only while this bit is set.
    CAN_USE_HEAP = 1u << 7,
};

// xloadflags bits
enum : uint16_t {
    // Promises a 64-bit entry point 0x200 bytes into the protected-mode part, the place
    // LM64_ENTRY_OFFSET fixes.
    XLF_KERNEL_64 = 1u << 0,
    // Addresses above 4 GiB need the ext_ fields of boot_params as well, since the header's own
    // pointers are 32 bits wide.
    XLF_CAN_BE_LOADED_ABOVE_4G = 1u << 1,
    XLF_EFI_HANDOVER_32 = 1u << 2,
    XLF_EFI_HANDOVER_64 = 1u << 3,
    XLF_EFI_KEXEC = 1u << 4,
    XLF_5LEVEL = 1u << 5,
    XLF_5LEVEL_ENABLED = 1u << 6,
    XLF_MEM_ENCRYPTION = 1u << 7,
};

// Fills exactly one 4 KiB page. Several members share their type's name and hide it inside this
// struct, which is why they are declared with the struct keyword.
struct boot_params {
    struct screen_info screen_info;            // 0x000
    struct apm_bios_info apm_bios_info;        // 0x040
    uint8_t _pad2[4];                   // 0x054
    uint64_t tboot_addr;                // 0x058
    struct ist_info ist_info;                  // 0x060
    // When nonzero, find_acpi_root_pointer returns this before trying the EFI tables or the BIOS
    // scan. When it is zero and no acpi_rsdp= option is given, collect_immovable_regions reports
    // no ranges.
    uint64_t acpi_rsdp_addr;            // 0x070
    uint8_t _pad3[8];                   // 0x078
    uint8_t hd0_info[16];               // 0x080
    uint8_t hd1_info[16];               // 0x090
    struct sys_desc_table sys_desc_table;      // 0x0a0
    struct olpc_ofw_header olpc_ofw_header;    // 0x0b0
    // Upper 32 bits of hdr.ramdisk_image. The next two fields extend hdr.ramdisk_size and
    // hdr.cmd_line_ptr in the same way, and reading only the header halves cuts addresses above 4
    // GiB.
    uint32_t ext_ramdisk_image;         // 0x0c0
    uint32_t ext_ramdisk_size;          // 0x0c4
    uint32_t ext_cmd_line_ptr;          // 0x0c8
    uint8_t _pad4[112];                 // 0x0cc
    uint32_t cc_blob_address;           // 0x13c
    struct edid_info edid_info;                // 0x140
    struct efi_info efi_info;                  // 0x1c0
    uint32_t alt_mem_k;                 // 0x1e0
    uint32_t scratch;                   // 0x1e4
    uint8_t e820_entries;               // 0x1e8
    uint8_t eddbuf_entries;             // 0x1e9
    uint8_t edd_mbr_sig_buf_entries;    // 0x1ea
    uint8_t kbd_status;                 // 0x1eb
    uint8_t secure_boot;                // 0x1ec
    uint8_t _pad5[2];                   // 0x1ed
    // Sits just before hdr, so a loader that clears the page and copies only the header leaves it
    // zero, while one that copies whole image sectors brings in the image's byte.
    uint8_t sentinel;                   // 0x1ef
    uint8_t _pad6[1];                   // 0x1f0
    setup_header hdr;                   // 0x1f1
    // Currently 36 bytes, 0x26c to 0x290. New header fields eat into it without moving
    // edd_mbr_sig_buffer.
    uint8_t _pad7[0x290 - 0x1f1 - sizeof(setup_header)];
    uint32_t edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];            // 0x290
    boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE];   // 0x2d0
    uint8_t _pad8[48];                                       // 0xcd0
    edd_info eddbuf[EDDMAXNR];                               // 0xd00
    uint8_t _pad9[276];                                      // 0xeec
} BOOT_PACKED;

// setup_data chain
enum : uint32_t {
    SETUP_DATA_NONE = 0,
    SETUP_DATA_E820_EXTENSION = 1,
    SETUP_DATA_DTB = 2,
    SETUP_DATA_PCI_ROM = 3,
    SETUP_DATA_EFI = 4,
    SETUP_DATA_APPLE_PROPERTIES = 5,
    SETUP_DATA_JAILHOUSE = 6,
    SETUP_DATA_CC_BLOB = 7,
    SETUP_DATA_IMA = 8,
    SETUP_DATA_RNG_SEED = 9,
    // Marks a node whose payload is a setup_indirect. It is also ORed into that payload's own
    // type, so an indirect RNG seed is 0x80000009, equal to KERNEL_INFO_SETUP_TYPE_MAX.
    SETUP_DATA_INDIRECT = 0x80000000u,
};

// Header of a chain node. next is a physical address, with 0 ending the chain, and len counts only
// data, so a node spans 16 + len bytes.
struct setup_data {
    uint64_t next;
    uint32_t type;
    uint32_t len;
    uint8_t data[];
} BOOT_PACKED;

struct setup_indirect {
    uint32_t type;
    uint32_t reserved;
    uint64_t len;
    uint64_t addr;
} BOOT_PACKED;

// Repeats the setup_data header in its first 16 bytes, so the same node can be read through either
// type. len then covers the 0x30 bytes of fields from vendor on plus the ROM itself.
struct pci_setup_rom {
    uint64_t next;
    uint32_t type;
    uint32_t len;
    uint16_t vendor;
    uint16_t devid;
    uint8_t _pad[4];
    uint64_t pcilen;
    uint64_t segment;
    uint64_t bus;
    uint64_t device;
    uint64_t function;
    uint8_t romdata[];
} BOOT_PACKED;

// Only the payload of a SETUP_DATA_EFI node: it starts at the node's data and, unlike
// pci_setup_rom and cc_setup_data, does not include the chain header.
struct efi_setup_data {
    uint64_t fw_vendor;
    uint64_t __unused;
    uint64_t tables;
    uint64_t smbios;
    uint64_t reserved[8];
} BOOT_PACKED;

struct cc_setup_data {
    uint64_t next;
    uint32_t type;
    uint32_t len;
    uint32_t cc_blob_address;
} BOOT_PACKED;

// Which ranges of the record survive scrub_boot_params.
struct boot_params_range {
    uint32_t offset;
    uint32_t length;
};

// Adding a range means raising this too: an initialiser list longer than the array does not
// compile, and a shorter one leaves zero-length ranges at its end.
constexpr unsigned BOOT_PARAMS_KEEP_COUNT = 20;

extern "C" {
// A const array is local to its source file in C++ unless declared extern, so the defining file
// must include this declaration for the link to succeed.
extern const boot_params_range boot_params_keep_list[BOOT_PARAMS_KEEP_COUNT];

// The record in use; every entry path sets it before anything reads the
// command line, the console cursor or the setup_data chain.
extern boot_params *active_boot_params;

// When the sentinel byte is nonzero the record was filled by copying image
// bytes; keep only the ranges a proper loader writes and clear the rest.
void scrub_boot_params(boot_params *bp);
}

// Layout checks: every offset that a boot loader or the kernel core reads.
static_assert(sizeof(screen_info) == 64);
static_assert(offsetof(screen_info, orig_video_isVGA) == 0x0f);
static_assert(offsetof(screen_info, lfb_base) == 0x18);
static_assert(offsetof(screen_info, lfb_linelength) == 0x24);
static_assert(offsetof(screen_info, red_size) == 0x26);
static_assert(offsetof(screen_info, vesapm_seg) == 0x2e);
static_assert(offsetof(screen_info, capabilities) == 0x36);
static_assert(offsetof(screen_info, ext_lfb_base) == 0x3a);
static_assert(sizeof(apm_bios_info) == 20);
static_assert(sizeof(ist_info) == 16);
static_assert(sizeof(edid_info) == 128);
static_assert(sizeof(efi_info) == 32);
static_assert(offsetof(efi_info, efi_memmap_hi) == 28);
static_assert(sizeof(boot_e820_entry) == 20);
static_assert(sizeof(edd_device_params) == 74);
static_assert(offsetof(edd_device_params, host_bus_type) == 36);
static_assert(offsetof(edd_device_params, checksum) == 73);
static_assert(sizeof(edd_info) == 82);
static_assert(sizeof(setup_header) == 123);
static_assert(sizeof(setup_indirect) == 24);
static_assert(sizeof(efi_setup_data) == 96);
static_assert(sizeof(setup_data) == 16);
// 0x10 is where setup_data's data begins, which proves that the repeated chain header lines up.
static_assert(offsetof(pci_setup_rom, vendor) == 0x10);
static_assert(offsetof(pci_setup_rom, pcilen) == 0x18);
static_assert(offsetof(pci_setup_rom, function) == 0x38);
static_assert(offsetof(pci_setup_rom, romdata) == 0x40);
static_assert(offsetof(cc_setup_data, cc_blob_address) == 0x10);

#define BP_OFF(f, o) static_assert(offsetof(boot_params, f) == (o), #f)
// Adds the header's own position, so the numbers below are offsets in the record and in the file
// alike: jump is 15 bytes into setup_header, and 0x1f1 + 15 = 0x200.
#define HDR_OFF(f, o) static_assert(offsetof(boot_params, hdr) + offsetof(setup_header, f) == (o), #f)
BP_OFF(screen_info, 0x000);
BP_OFF(apm_bios_info, 0x040);
BP_OFF(tboot_addr, 0x058);
BP_OFF(ist_info, 0x060);
BP_OFF(acpi_rsdp_addr, 0x070);
BP_OFF(hd0_info, 0x080);
BP_OFF(hd1_info, 0x090);
BP_OFF(sys_desc_table, 0x0a0);
BP_OFF(olpc_ofw_header, 0x0b0);
BP_OFF(ext_ramdisk_image, 0x0c0);
BP_OFF(ext_ramdisk_size, 0x0c4);
BP_OFF(ext_cmd_line_ptr, 0x0c8);
BP_OFF(cc_blob_address, 0x13c);
BP_OFF(edid_info, 0x140);
BP_OFF(efi_info, 0x1c0);
BP_OFF(alt_mem_k, 0x1e0);
BP_OFF(scratch, 0x1e4);
BP_OFF(e820_entries, 0x1e8);
BP_OFF(eddbuf_entries, 0x1e9);
BP_OFF(edd_mbr_sig_buf_entries, 0x1ea);
BP_OFF(kbd_status, 0x1eb);
BP_OFF(secure_boot, 0x1ec);
BP_OFF(sentinel, 0x1ef);
BP_OFF(hdr, 0x1f1);
BP_OFF(edd_mbr_sig_buffer, 0x290);
BP_OFF(e820_table, 0x2d0);
BP_OFF(eddbuf, 0xd00);
HDR_OFF(setup_sects, 0x1f1);
HDR_OFF(root_flags, 0x1f2);
HDR_OFF(syssize, 0x1f4);
HDR_OFF(vid_mode, 0x1fa);
HDR_OFF(boot_flag, 0x1fe);
HDR_OFF(jump, 0x200);
HDR_OFF(header, 0x202);
HDR_OFF(version, 0x206);
HDR_OFF(realmode_swtch, 0x208);
HDR_OFF(kernel_version, 0x20e);
HDR_OFF(type_of_loader, 0x210);
HDR_OFF(loadflags, 0x211);
HDR_OFF(setup_move_size, 0x212);
HDR_OFF(code32_start, 0x214);
HDR_OFF(ramdisk_image, 0x218);
HDR_OFF(ramdisk_size, 0x21c);
HDR_OFF(heap_end_ptr, 0x224);
HDR_OFF(cmd_line_ptr, 0x228);
HDR_OFF(initrd_addr_max, 0x22c);
HDR_OFF(kernel_alignment, 0x230);
HDR_OFF(relocatable_kernel, 0x234);
HDR_OFF(min_alignment, 0x235);
HDR_OFF(xloadflags, 0x236);
HDR_OFF(cmdline_size, 0x238);
HDR_OFF(hardware_subarch, 0x23c);
HDR_OFF(hardware_subarch_data, 0x240);
HDR_OFF(payload_offset, 0x248);
HDR_OFF(payload_length, 0x24c);
HDR_OFF(setup_data, 0x250);
HDR_OFF(pref_address, 0x258);
HDR_OFF(init_size, 0x260);
HDR_OFF(handover_offset, 0x264);
// The last header field. Its four bytes end at 0x26c, which is SETUP_CODE_START, so a longer
// header would run into the setup code.
HDR_OFF(kernel_info_offset, 0x268);
#undef BP_OFF
#undef HDR_OFF
// Catches a wrong size in eddbuf or the final padding, which no offset check above would notice
// because nothing follows them.
static_assert(sizeof(boot_params) == 4096);
