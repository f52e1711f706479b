// What a boot loader and the firmware hand the loader as tables: the UEFI
// system table and its configuration tables (or the array a SETUP_DATA_EFI
// node names), the ACPI root pointer (from the record, "acpi_rsdp=", the
// configuration tables, or the BIOS areas' scan), the RSDT or XSDT, and the
// SRAT's memory-affinity entries.
//
// Physical memory: the first 640 KiB and the BIOS ROM area (zero but for the
// EBDA segment word at 0x40e and one piece of the input copied into the EBDA
// or the ROM area), the input's table area at TABLES, exactly sized, and the
// command line.
//
// Input: c[0] flags (bits 0-1: no UEFI, 64-bit, 32-bit; bit 2: the record
// names an RSDP; bit 3: a SETUP_DATA_EFI node heads the chain; bit 4: the
// BIOS ROM area is mapped), c[1..2]
// the EBDA segment, c[3..4] where in the first MiB the low piece goes (16
// bytes a step from 0x9fc00... wrapped into the scanned windows), c[5..6]
// the system table's offset, c[7..8] the node's, c[9..10] the RSDP's, c[11]
// the low piece's length, c[12] the command line's; then the low piece, the
// command line and the table area.
//
// Checks: an RSDP the scan finds has the signature and a zero checksum and
// lies 16-aligned in the EBDA window or the BIOS ROM area; the immovable
// ranges are counted within their array, each of nonzero size; a refusal is
// a fatal error with its message.
#include "base/phys_mem.h"
#include "boot/boot_params.h"
#include "loader/firmware_tables.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/fakes/loader_fakes.h"
#include "tests/unit/loader/standins/standins.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
uint64_t find_acpi_root_pointer(void);
int collect_immovable_regions(void);
}

namespace {

constexpr uint64_t TABLES = 0x10000000, CMDLINE = 0x3000000, LOW_SIZE = 0x100000;

uint16_t u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool scanned_rsdp(const std::vector<uint8_t> &low, uint64_t addr, uint64_t ebda) {
    const bool in_ebda = ebda > 0x400 && addr >= ebda && addr < ebda + 1024;
    const bool in_rom = addr >= 0xe0000 && addr < 0x100000;
    // (The ROM area is only mapped when the input says so.)
    if (addr % 16 || !(in_ebda || in_rom) || addr + 20 > low.size())
        return false;
    if (std::memcmp(&low[addr], "RSD PTR ", 8) != 0)
        return false;
    uint8_t sum = 0;
    for (int i = 0; i < 20; i++)
        sum += low[addr + i];
    return sum == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 13)
        return 0;
    const uint8_t *c = data;
    size_t at = 13;
    const size_t low_len = std::min<size_t>(c[11], size - at);
    const uint8_t *low_piece = data + at;
    at += low_len;
    const size_t cmd_len = std::min<size_t>(c[12], size - at);
    std::vector<uint8_t> cmdline(data + at, data + at + cmd_len);
    cmdline.push_back(0);
    at += cmd_len;
    std::vector<uint8_t> tables(data + at, data + size);

    phys_fake_reset();
    cpu_fake_reset();
    standins_reset();
    loader_fakes_reset();

    static std::vector<uint8_t> low(LOW_SIZE);
    std::memset(low.data(), 0, low.size());
    const uint16_t ebda_seg = u16(c + 1);
    std::memcpy(&low[0x40e], &ebda_seg, 2);
    // The piece goes 16-aligned into the EBDA window or the ROM area.
    const uint64_t ebda = uint64_t{ebda_seg} << 4;
    const unsigned step = u16(c + 3);
    uint64_t piece_at = step & 0x8000 && ebda > 0x400 && ebda + 1024 <= LOW_SIZE
                            ? ebda + 16 * (step % 64)
                            : 0xe0000 + 16 * (step % 0x2000);
    if (piece_at + low_len > LOW_SIZE)
        piece_at = LOW_SIZE - low_len;
    if (low_len)
        std::memcpy(&low[piece_at], low_piece, low_len);
    // Without bit 4 the BIOS ROM area is not there, which keeps most runs
    // clear of its 8192-step scan.
    phys_fake_map(0, low.data(), 0xa0000);
    if (c[0] & 0x10)
        phys_fake_map(0xe0000, low.data() + 0xe0000, 0x20000);
    if (!tables.empty())
        phys_fake_map(TABLES, tables.data(), tables.size());
    phys_fake_map(CMDLINE, cmdline.data(), cmdline.size());

    boot_params bp{};
    active_boot_params = &bp;
    bp.hdr.cmd_line_ptr = static_cast<uint32_t>(CMDLINE);
    const unsigned efi = c[0] & 3;
    if (efi) {
        bp.efi_info.efi_loader_signature =
            efi == 2 ? EFI32_LOADER_SIGNATURE : EFI64_LOADER_SIGNATURE;
        const uint64_t systab = TABLES + u16(c + 5);
        bp.efi_info.efi_systab = static_cast<uint32_t>(systab);
        bp.efi_info.efi_systab_hi = static_cast<uint32_t>(systab >> 32);
    }
    if (c[0] & 8)
        bp.hdr.setup_data = TABLES + u16(c + 7);
    if (c[0] & 4)
        bp.acpi_rsdp_addr = TABLES + u16(c + 9);

    uint64_t rsdp = 0;
    try {
        rsdp = find_acpi_root_pointer();
    } catch (const fatal_stop &) {
        return 0;
    }
    if (!(c[0] & 4) && rsdp && rsdp < LOW_SIZE && !scanned_rsdp(low, rsdp, ebda)) {
        // Not from the record: from the configuration tables (any address
        // they hold) or the scan, which must have checked it.
        bool from_tables = false;
        if (efi) {
            uint64_t t = 0;
            uint32_t n = 0;
            from_tables = efi_config_table_location(&bp, &t, &n) == 0 &&
                          (efi_vendor_table_address(&bp, t, n, EFI_ACPI_20_TABLE_GUID) == rsdp ||
                           efi_vendor_table_address(&bp, t, n, ACPI_TABLE_GUID) == rsdp);
        }
        if (!from_tables)
            fail("scan returned what is no root pointer");
    }

    bp.acpi_rsdp_addr = rsdp;
    int count = 0;
    try {
        count = collect_immovable_regions();
    } catch (const fatal_stop &) {
        return 0;
    }
    if (count < 0 || count > static_cast<int>(MAX_FIXED_MEMORY_RANGES) - 1)
        fail("immovable range count");
    for (int i = 0; i < count; i++)
        if (fixed_memory_ranges[i].size == 0)
            fail("immovable range of size 0");
    return 0;
}
