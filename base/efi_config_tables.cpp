// The UEFI system table and configuration tables that the record's
// efi_info names.
#include "base/efi_config_tables.h"
#include "base/phys_mem.h"
#include "base/setup_data_chain.h"

namespace {

bool guid_equal(const efi_guid *a, const efi_guid &b) {
    const uint8_t *x = reinterpret_cast<const uint8_t *>(a);
    const uint8_t *y = reinterpret_cast<const uint8_t *>(&b);
    for (unsigned i = 0; i < sizeof(efi_guid); i++)
        if (x[i] != y[i])
            return false;
    return true;
}

template <typename T> bool read_phys(uint64_t addr, T *out) {
    const T *p = phys_as<const T>(addr);
    if (!p)
        return false;
    *out = *p;
    return true;
}

// The table of the first of `count` entries of one form (64-bit or 32-bit
// firmware's) at `tables` that carries guid; 0 when none does or an entry
// cannot be read.
template <typename Entry>
uint64_t vendor_table_in(uint64_t tables, uint32_t count, const efi_guid &guid) {
    for (uint32_t i = 0; i < count; i++) {
        auto *e = phys_as<const Entry>(tables + uint64_t(i) * sizeof(Entry));
        if (!e)
            return 0;
        if (guid_equal(&e->guid, guid))
            return e->table;
    }
    return 0;
}

// The tables field of the first SETUP_DATA_EFI node, 0 when there is none.
uint64_t setup_data_efi_tables(const boot_params *bp) {
    uint64_t tables = 0;
    for_each_setup_data(bp, [&](uint64_t addr, const setup_data *node) {
        if (node->type != SETUP_DATA_EFI)
            return true;
        // A node too short to hold the field names no tables.
        constexpr uint64_t need = offsetof(efi_setup_data, tables) + sizeof(uint64_t);
        const auto *esd = static_cast<const efi_setup_data *>(setup_data_payload(addr, node, need));
        if (esd)
            tables = esd->tables;
        return false;
    });
    return tables;
}

} // namespace

extern "C" {

int efi_boot_type(const boot_params *bp) {
    switch (bp->efi_info.efi_loader_signature) {
    case EFI64_LOADER_SIGNATURE:
        return EFI_BOOT_64;
    case EFI32_LOADER_SIGNATURE:
        return EFI_BOOT_32;
    default:
        return EFI_BOOT_NONE;
    }
}

uint64_t efi_system_table_address(const boot_params *bp) {
    return bp->efi_info.efi_systab | (uint64_t)bp->efi_info.efi_systab_hi << 32;
}

int efi_config_table_location(const boot_params *bp, uint64_t *tables, uint32_t *count) {
    if (!tables || !count)
        return -22;
    uint64_t systab = efi_system_table_address(bp);
    if (systab == 0)
        return -22;

    uint64_t array = 0;
    uint32_t n = 0;
    switch (efi_boot_type(bp)) {
    case EFI_BOOT_64: {
        uint32_t nr;
        uint64_t sys_array;
        if (!read_phys(systab + EFI_SYSTAB64_NR_TABLES, &nr) ||
            !read_phys(systab + EFI_SYSTAB64_TABLES, &sys_array))
            return -22;
        // An outside loader may have moved the array: its record wins.
        array = setup_data_efi_tables(bp);
        if (array == 0)
            array = sys_array;
        n = nr;
        break;
    }
    case EFI_BOOT_32: {
        uint32_t nr, sys_array;
        if (!read_phys(systab + EFI_SYSTAB32_NR_TABLES, &nr) ||
            !read_phys(systab + EFI_SYSTAB32_TABLES, &sys_array))
            return -22;
        array = sys_array;
        n = nr;
        break;
    }
    default:
        return -22;
    }
    *tables = array;
    *count = n;
    return 0;
}

uint64_t efi_vendor_table_address(const boot_params *bp, uint64_t tables, uint32_t count,
                                  efi_guid guid) {
    switch (efi_boot_type(bp)) {
    case EFI_BOOT_64:
        return vendor_table_in<efi_config_table_64_t>(tables, count, guid);
    case EFI_BOOT_32:
        return vendor_table_in<efi_config_table_32_t>(tables, count, guid);
    default:
        return 0;
    }
}
}
