// Randomised placement of the kernel core: a random 2 MiB-aligned physical
// address in usable RAM clear of everything still needed, and a random
// virtual offset between 16 MiB and 1 GiB.
#pragma once

#include "boot/core_link.h"
#include "loader/firmware_tables.h"

#include <stdint.h>

constexpr uint64_t SLOT_SIZE = 0x200000;
constexpr uint64_t GIGANTIC_PAGE_SIZE = 0x40000000;
constexpr uint64_t PLACEMENT_MINIMUM_CAP = 0x20000000;
constexpr unsigned MAX_SLOT_RUNS = 100;
constexpr unsigned MAX_MEMMAP_REGIONS = 4;

// Fixed meanings of the reserved_ranges entries.
enum : unsigned {
    AVOID_IMAGE = 0,
    AVOID_INITRD = 1,
    AVOID_COMMAND_LINE = 2,
    AVOID_BOOT_PARAMS = 3,
    AVOID_MEMMAP_FIRST = 4,
    AVOID_RANGE_COUNT = 8,
};

struct slot_run {
    uint64_t start;
    uint64_t slots;
};

// Everything one call of pick_random_placement works on; zero at entry.
struct placement_state {
    mem_range reserved_ranges[AVOID_RANGE_COUNT];
    int memmap_region_count;
    bool memmap_too_many;
    uint64_t placement_limit;
    bool gigantic_page_size_set;
    uint64_t gigantic_pages_left;
    slot_run slot_runs[MAX_SLOT_RUNS];
    uint32_t slot_run_count;
    uint64_t slot_total;
    int fixed_memory_count;
};

extern "C" {
extern placement_state placement;

void pick_random_placement(uint64_t input, uint64_t input_length, uint64_t *output,
                           uint64_t image_size, uint64_t *virtual_offset);
}

// Steps of the choice, each usable on its own.

// Entries 0 to 3 of reserved_ranges from the record in use.
void reserve_loader_ranges(uint64_t input, uint64_t output);
// The "memmap", "mem", "hugepagesz" and "hugepages" options of the command
// line at cmdline (not 0).
void scan_placement_options(uint64_t cmdline);
// The avoided range (reserved_ranges, setup_data nodes and their indirect
// targets) overlapping [lo, hi) with the lowest start.
bool lowest_avoided_overlap(uint64_t lo, uint64_t hi, mem_range *found);

void record_slot_region(mem_range region, uint64_t image_size);
void collect_slots_in_region(uint64_t start, uint64_t size, uint64_t minimum, uint64_t image_size);
bool collect_slots_in_immovable(mem_range region, uint64_t minimum, uint64_t image_size);
// Feeds the usable regions of the UEFI map or the e820 table to
// collect_slots_in_immovable until the slot table is full.
void collect_slots_from_memory_map(uint64_t minimum, uint64_t image_size);

// The slot that random value r picks among slot_total, 0 when there is none.
uint64_t slot_address_for(uint64_t r);
// The virtual offset that random value r picks for an image of image_size.
uint64_t virtual_offset_for(uint64_t r, uint64_t image_size);

// a + b, held at the top of the address space instead of wrapping.
inline uint64_t saturating_end(uint64_t a, uint64_t b) {
    uint64_t e = a + b;
    return e < a ? UINT64_MAX : e;
}
