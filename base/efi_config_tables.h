// The UEFI system table and the configuration tables that a record's
// efi_info names, as the code of every road reads them once boot services
// are gone: the firmware's width, the table array (which an outside loader's
// SETUP_DATA_EFI node may have moved) and the vendor table of a GUID.
#pragma once

#include "base/efi_types.h"
#include "boot/boot_params.h"

#include <stdint.h>

// Result of efi_boot_type.
enum : int {
    EFI_BOOT_64 = 0,
    EFI_BOOT_32 = 1,
    EFI_BOOT_NONE = 2,
};

// Published layouts read here (offsets are the firmware's).
struct efi_config_table_64_t {
    efi_guid guid;
    uint64_t table;
};
struct efi_config_table_32_t {
    efi_guid guid;
    uint32_t table;
};
static_assert(sizeof(efi_config_table_64_t) == 24);
static_assert(sizeof(efi_config_table_32_t) == 20);

constexpr uint64_t EFI_SYSTAB64_NR_TABLES = 0x68;
constexpr uint64_t EFI_SYSTAB64_TABLES = 0x70;
constexpr uint64_t EFI_SYSTAB32_NR_TABLES = 0x40;
constexpr uint64_t EFI_SYSTAB32_TABLES = 0x44;

extern "C" {
int efi_boot_type(const boot_params *bp);
uint64_t efi_system_table_address(const boot_params *bp);
// The table array and its entry count: 0, or -22 (a null pointer, no system
// table of a known width, or one that cannot be read).
int efi_config_table_location(const boot_params *bp, uint64_t *tables, uint32_t *count);
// The table of the first of `count` entries at `tables` that carries guid;
// 0 when none does or an entry cannot be read.
uint64_t efi_vendor_table_address(const boot_params *bp, uint64_t tables, uint32_t count,
                                  efi_guid guid);
}
