// The firmware's table of memory not yet accepted (`efi_unaccepted_memory`,
// installed as a UEFI configuration table): one bit per unit still to be
// accepted, and the routines that find it and accept what it records.
#pragma once

#include "base/efi_config_tables.h"

#include <stddef.h>
#include <stdint.h>

struct efi_unaccepted_memory {
    uint32_t version;
    uint32_t unit_size; // bytes per bit, a power of two
    uint64_t phys_base; // address of the unit of bit 0
    uint64_t size;      // bytes of the bitmap that follows
    // Bit n (bit n % 64 of word n / 64): the unit at phys_base + n * unit_size
    // is still to be accepted.
    uint64_t bitmap[];
};
static_assert(offsetof(efi_unaccepted_memory, unit_size) == 0x04);
static_assert(offsetof(efi_unaccepted_memory, phys_base) == 0x08);
static_assert(offsetof(efi_unaccepted_memory, size) == 0x10);
static_assert(offsetof(efi_unaccepted_memory, bitmap) == 0x18);
static_assert(sizeof(efi_unaccepted_memory) == 0x18);

constexpr efi_guid UNACCEPTED_MEMORY_TABLE_GUID = {
    0xd5d1de3c, 0x105c, 0x44f9, {0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31}};
constexpr uint32_t UNACCEPTED_MEMORY_TABLE_VERSION = 1;

// A bitmap holds at most this many bits, so that bit numbers fit the
// helpers' 32-bit counts.
constexpr uint64_t UNACCEPTED_BITMAP_MAX_BYTES = (uint64_t{1} << 31) / 8;

extern "C" {
// The table in use; null when there is none.
extern efi_unaccepted_memory *pending_acceptance_table;

// True when the table's unit and bitmap describe a range of memory that
// the acceptance arithmetic can walk: a power-of-two unit, a bitmap below
// UNACCEPTED_BITMAP_MAX_BYTES and an end of coverage below 2^64.
bool unaccepted_table_usable(const efi_unaccepted_memory *table);

// Looks for the firmware's table on a UEFI boot and, when found and usable,
// makes it pending_acceptance_table.
bool find_unaccepted_table(void);
// Accepts every recorded unit that overlaps [start, start + size), in runs
// of adjacent units, and clears their bits.
void accept_recorded_range(uint64_t start, uint64_t size);

// Bit searches below `limit`, from `start`: the lowest set (clear) bit, or
// limit when there is none. They read only the bytes that hold bits below
// limit, so a bitmap needs no whole last word.
uint64_t find_next_set_bit(const uint64_t *bitmap, uint64_t limit, uint64_t start);
uint64_t find_next_zero_bit(const uint64_t *bitmap, uint64_t limit, uint64_t start);
// Clears bits first .. first + count - 1, writing only the bytes that hold
// them.
void bitmap_clear_range(uint64_t *bitmap, uint32_t first, uint32_t count);
// Sets the same bits, writing only the bytes that hold them.
void bitmap_set_range(uint64_t *bitmap, uint32_t first, uint32_t count);
}
