// Lookups in the ACPI tables that firmware leaves in memory: the root
// pointer, found through the UEFI configuration tables or a scan of the BIOS
// areas, and the memory ranges that the SRAT declares not hot-pluggable.
#pragma once

#include "base/efi_config_tables.h"
#include "boot/boot_params.h"

#include <stddef.h>
#include <stdint.h>

struct mem_range {
    uint64_t start;
    uint64_t size;
};
static_assert(sizeof(mem_range) == 16);

constexpr efi_guid EFI_ACPI_20_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
constexpr efi_guid ACPI_TABLE_GUID = {
    0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct acpi_rsdp {
    char signature[8];
    uint8_t checksum;
    char oem_id[6];
    uint8_t revision;
    uint32_t rsdt_address;
    uint32_t length;
    uint64_t xsdt_address;
    uint8_t extended_checksum;
    uint8_t reserved[3];
} __attribute__((packed));
static_assert(sizeof(acpi_rsdp) == 36);
static_assert(offsetof(acpi_rsdp, revision) == 15);
static_assert(offsetof(acpi_rsdp, xsdt_address) == 24);

struct acpi_table_header {
    char signature[4];
    uint32_t length;
    uint8_t revision;
    uint8_t checksum;
    char oem_id[6];
    char oem_table_id[8];
    uint32_t oem_revision;
    uint32_t asl_compiler_id;
    uint32_t asl_compiler_revision;
} __attribute__((packed));
static_assert(sizeof(acpi_table_header) == 36);

// The two bytes every SRAT subtable starts with.
struct acpi_subtable_header {
    uint8_t type;
    uint8_t length; // of the whole subtable
};
static_assert(sizeof(acpi_subtable_header) == 2);
constexpr uint8_t SRAT_TYPE_MEMORY_AFFINITY = 1;

// SRAT memory-affinity subtable (type 1).
struct acpi_srat_mem_affinity {
    uint8_t type;
    uint8_t length;
    uint32_t proximity_domain;
    uint16_t reserved1;
    uint64_t base_address;
    uint64_t range_length;
    uint32_t reserved2;
    uint32_t flags;
    uint64_t reserved3;
} __attribute__((packed));
static_assert(sizeof(acpi_srat_mem_affinity) == 40);
static_assert(offsetof(acpi_srat_mem_affinity, base_address) == 8);
static_assert(offsetof(acpi_srat_mem_affinity, range_length) == 16);
static_assert(offsetof(acpi_srat_mem_affinity, flags) == 28);

constexpr uint64_t SRAT_SUBTABLES_OFFSET = 48;
constexpr uint32_t SRAT_MEM_HOT_PLUGGABLE = 1u << 1;
constexpr unsigned MAX_FIXED_MEMORY_RANGES = 2048;

extern "C" {
// Non-hot-pluggable memory; entries 0 to the last result of
// collect_immovable_regions - 1 are valid.
extern mem_range fixed_memory_ranges[MAX_FIXED_MEMORY_RANGES];

uint64_t find_acpi_root_pointer(void);
int collect_immovable_regions(void);
}
