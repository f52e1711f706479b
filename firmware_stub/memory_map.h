// The firmware memory map and page allocation.
#pragma once

#include "firmware_stub/efi_tables.h"

// A copy of the firmware memory map in one pool allocation. Installed under
// BOOT_MEMMAP_TABLE_GUID for the kernel core, so the layout is fixed.
struct memory_map_record {
    uint64_t map_size;  // bytes of descriptors in map (room, before a read)
    uint64_t desc_size; // descriptor stride
    uint32_t desc_ver;
    uint32_t pad;
    uint64_t map_key;
    uint64_t buff_size; // bytes of room in map
    uint8_t map[];
};
static_assert(__builtin_offsetof(memory_map_record, desc_size) == 0x08);
static_assert(__builtin_offsetof(memory_map_record, desc_ver) == 0x10);
static_assert(__builtin_offsetof(memory_map_record, map_key) == 0x18);
static_assert(__builtin_offsetof(memory_map_record, buff_size) == 0x20);
static_assert(__builtin_offsetof(memory_map_record, map) == 0x28);

// Spare descriptors of room beyond the size the firmware first reports, for
// the allocations made between reading the size and reading the map.
constexpr uint64_t MEMORY_MAP_SPARE_DESCRIPTORS = 32;

// Descriptor i of a map: always by the firmware's stride, never by
// sizeof(efi_memory_desc_t).
inline efi_memory_desc_t *memory_map_desc(memory_map_record *m, uint64_t i) {
    return reinterpret_cast<efi_memory_desc_t *>(m->map + i * m->desc_size);
}
// Number of whole descriptors in the map; 0 for a stride too small to hold
// one descriptor.
inline uint64_t memory_map_count(const memory_map_record *m) {
    if (m->desc_size < sizeof(efi_memory_desc_t))
        return 0;
    return m->map_size / m->desc_size;
}

extern "C" {
// Fetches the whole map into a new record, installed as a configuration
// table when `install` is set. On failure nothing stays allocated or
// installed and *out is untouched.
efi_status get_memory_map(memory_map_record **out, bool install);
// ceil(size / 4096) pages of loader data ending at or below max.
efi_status allocate_pages_below(uint64_t size, uint64_t *out, uint64_t max);
// Returns ceil(size / 4096) pages at address; size 0 does nothing.
void free_pages(uint64_t size, uint64_t address);
}
