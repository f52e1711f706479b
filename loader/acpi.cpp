// The ACPI root pointer, and the SRAT's non-hot-pluggable memory ranges
// to which the randomised placement is confined.
#include "base/cmdline.h"
#include "base/console.h"
#include "base/phys_mem.h"
#include "base/string.h"
#include "loader/firmware_tables.h"
#include "loader/ident_map.h"

extern "C" {
// Locates the ACPI root pointer and, separately, walks from a root pointer through the RSDT or
// XSDT to the SRAT to fill this array. The root search tries the boot parameters, then the EFI
// configuration tables, then a scan of BIOS memory. The range collector does none of that
// searching: it takes its root pointer from the command line or the boot parameters, so a scanned
// address reaches it only if stored there first. Its return value tells how many entries here are
// valid; after a 0 the array may still hold leftovers from an abandoned walk.
mem_range fixed_memory_ranges[MAX_FIXED_MEMORY_RANGES];
}

namespace {

constexpr uint64_t BDA_EBDA_SEGMENT = 0x40e;
constexpr uint64_t EBDA_SCAN_LENGTH = 1024;
constexpr uint64_t BIOS_ROM_START = 0xe0000;
constexpr uint64_t BIOS_ROM_END = 0x100000;
constexpr uint64_t RSDP_V1_LENGTH = 20;
constexpr unsigned RSDT_MIN_LENGTH = sizeof(acpi_table_header) + 4;
constexpr unsigned XSDT_MIN_LENGTH = sizeof(acpi_table_header) + 8;

// The tables' bytes at addr, or nullptr where no mapping can reach them: a
// pointer from the command line or from a table may be anything, and a
// fault on it could not be cured.
template <typename T> const T *table_bytes(uint64_t addr, uint64_t len = sizeof(T)) {
    if (!identity_mappable(addr, addr + len))
        return nullptr;
    return phys_as<const T>(addr, len);
}

// The sum wraps modulo 256; an ACPI structure's checksum byte is chosen so that the total comes to
// 0.
uint8_t byte_sum(const uint8_t *p, uint64_t n) {
    uint8_t sum = 0;
    for (uint64_t i = 0; i < n; i++)
        sum += p[i];
    return sum;
}

bool is_rsdp(uint64_t addr) {
    const uint8_t *p = table_bytes<uint8_t>(addr, RSDP_V1_LENGTH);
    if (!p || strncmp(reinterpret_cast<const char *>(p), "RSD PTR ", 8) != 0)
        return false;
    if (byte_sum(p, RSDP_V1_LENGTH) != 0)
        return false;
    if (reinterpret_cast<const acpi_rsdp *>(p)->revision > 1) {
        p = table_bytes<uint8_t>(addr, sizeof(acpi_rsdp));
        if (!p || byte_sum(p, sizeof(acpi_rsdp)) != 0)
            return false;
    }
    return true;
}

// The RSDP lies on a 16-byte boundary, hence the step. 0 can mean "not found" because neither
// scanned area starts at address 0.
uint64_t scan_for_rsdp(uint64_t start, uint64_t end) {
    for (uint64_t a = start; a < end; a += 16)
        if (is_rsdp(a))
            return a;
    return 0;
}

uint64_t bios_rsdp_scan() {
    const uint16_t *seg = phys_as<const uint16_t>(BDA_EBDA_SEGMENT);
    // The word is a real-mode segment: 0x9fc0 gives 0x9fc00, scanned up to 0xa0000. Values up to
    // 0x40 would point at or below the BIOS data area itself, so they count as no EBDA.
    if (seg && *seg > 0x40) {
        uint64_t ebda = (uint64_t)*seg << 4;
        uint64_t found = scan_for_rsdp(ebda, ebda + EBDA_SCAN_LENGTH);
        if (found)
            return found;
    }
    return scan_for_rsdp(BIOS_ROM_START, BIOS_ROM_END);
}

// The RSDP address the command line gives with acpi_rsdp=, or 0.
uint64_t rsdp_from_command_line() {
    // "0x" and 16 digits fit; a longer value would be cut and misread.
    char buf[19];
    memset(buf, 0, sizeof(buf));
    int len = find_option_value("acpi_rsdp", buf, sizeof(buf));
    // The lookup returns the value's full length even when it copied less, so 19 or more reveals a
    // cut value; -1 is a missing option and 0 an empty one.
    if (len <= 0 || len >= (int)sizeof(buf))
        return 0;
    uint64_t addr;
    if (parse_unsigned_checked(buf, 16, &addr) != 0)
        return 0;
    return addr;
}

// buf must have room for 10 bytes. Comparing the full length first keeps "offline" (7) from
// matching "off" (3).
bool acpi_option_is(char *buf, const char *word) {
    int len = find_option_value("acpi", buf, 10);
    return len == (int)strlen(word) && strncmp(buf, word, len) == 0;
}

// The first table named SRAT in the RSDT or XSDT, or 0.
uint64_t find_srat(uint64_t rsdp_addr, bool force_rsdt) {
    const acpi_rsdp *rsdp = table_bytes<acpi_rsdp>(rsdp_addr, RSDP_V1_LENGTH);
    if (!rsdp)
        return 0;

    uint64_t root;
    unsigned entry_size;
    unsigned min_length;
    const acpi_rsdp *full = rsdp->revision > 1 ? table_bytes<acpi_rsdp>(rsdp_addr) : nullptr;
    if (!force_rsdt && full && full->xsdt_address != 0) {
        root = full->xsdt_address;
        entry_size = 8;
        min_length = XSDT_MIN_LENGTH;
    } else {
        root = rsdp->rsdt_address;
        entry_size = 4;
        min_length = RSDT_MIN_LENGTH;
    }
    if (root == 0)
        return 0;
    const acpi_table_header *hdr = table_bytes<acpi_table_header>(root);
    if (!hdr || hdr->length < min_length)
        return 0;

    uint32_t entries = (hdr->length - sizeof(acpi_table_header)) / entry_size;
    for (uint32_t i = 0; i < entries; i++) {
        uint64_t at = root + sizeof(acpi_table_header) + (uint64_t)i * entry_size;
        uint64_t table;
        if (entry_size == 8) {
            const uint64_t *e = table_bytes<uint64_t>(at);
            if (!e)
                return 0;
            table = *e;
        } else {
            const uint32_t *e = table_bytes<uint32_t>(at);
            if (!e)
                return 0;
            table = *e;
        }
        if (table == 0)
            continue;
        const acpi_table_header *t = table_bytes<acpi_table_header>(table, 8);
        if (t && strncmp(t->signature, "SRAT", 4) == 0)
            return table;
    }
    return 0;
}

} // namespace

extern "C" {

uint64_t find_acpi_root_pointer(void) {
    const boot_params *bp = active_boot_params;
    if (bp->acpi_rsdp_addr)
        return bp->acpi_rsdp_addr;

    if (efi_boot_type(bp) != EFI_BOOT_NONE) {
        if (efi_system_table_address(bp) == 0)
            fatal_error("EFI support advertised, but unable to locate system table.");
        uint64_t tables = 0;
        uint32_t count = 0;
        if (efi_config_table_location(bp, &tables, &count) != 0 || tables == 0)
            fatal_error("EFI config table not found.");
        // The ACPI 2.0 entry is preferred, since its RSDP can carry the 64-bit XSDT address.
        uint64_t rsdp = efi_vendor_table_address(bp, tables, count, EFI_ACPI_20_TABLE_GUID);
        if (rsdp)
            return rsdp;
        rsdp = efi_vendor_table_address(bp, tables, count, ACPI_TABLE_GUID);
        if (rsdp)
            return rsdp;
    }
    return bios_rsdp_scan();
}

int collect_immovable_regions(void) {
    char buf[19];
    if (acpi_option_is(buf, "off"))
        return 0;

    // A root pointer named on the command line gets the checks of one found
    // by search; one that fails them means no table, not the record's.
    uint64_t rsdp = rsdp_from_command_line();
    if (rsdp != 0 && !is_rsdp(rsdp))
        return 0;
    if (rsdp == 0)
        rsdp = active_boot_params->acpi_rsdp_addr;
    if (rsdp == 0)
        return 0;

    uint64_t srat = find_srat(rsdp, acpi_option_is(buf, "rsdt"));
    if (srat == 0)
        return 0;
    const acpi_table_header *hdr = table_bytes<acpi_table_header>(srat);
    if (!hdr)
        return 0;

    uint64_t end = srat + hdr->length;
    uint64_t p = srat + SRAT_SUBTABLES_OFFSET;
    int count = 0;
    while (p + sizeof(acpi_subtable_header) < end) {
        const auto *sub = table_bytes<acpi_subtable_header>(p);
        if (!sub || sub->length == 0)
            return 0;
        if (sub->type == SRAT_TYPE_MEMORY_AFFINITY) {
            // A memory-affinity entry cut short by its own length or by the
            // table's end is as malformed as a zero length.
            constexpr uint64_t need = offsetof(acpi_srat_mem_affinity, flags) + 4;
            if (sub->length < need || p + need > end)
                return 0;
            const auto *ma = table_bytes<acpi_srat_mem_affinity>(p, need);
            if (!ma)
                return 0;
            if (!(ma->flags & SRAT_MEM_HOT_PLUGGABLE) && ma->range_length != 0) {
                fixed_memory_ranges[count].start = ma->base_address;
                fixed_memory_ranges[count].size = ma->range_length;
                count++;
            }
            // Too many ranges to keep: no restriction rather than a partial one.
            if (count > (int)MAX_FIXED_MEMORY_RANGES - 1)
                return 0;
        }
        p += sub->length;
    }
    return count;
}
}
