// Identity page tables of the loader: the builder that maps physical
// ranges 2 MiB at a time from a fixed pool of table pages, the loader's own
// map, and the change of one 4 KiB page's entry.
#pragma once

#include "base/identity_map.h"
#include "boot/boot_params.h"

#include <stdint.h>

// Ignored by the processor; marks the upper-level entries the builder made.
constexpr uint64_t PTE_SOFTWARE_58 = 1ull << 58;

// Flag sets of the loader's identity map (without the encryption bit).
constexpr uint64_t IDENTITY_LEAF_FLAGS = 0x1e3; // present, writable, accessed, dirty, large, global
constexpr uint64_t IDENTITY_TABLE_FLAGS = 0x63; // present, writable, accessed, dirty

struct x86_mapping_info {
    // A zeroed 4 KiB table page (physical address), 0 when none is left.
    uint64_t (*alloc_pgt_page)(void *context);
    void (*free_pgt_page)(uint64_t page, void *context);
    void *context;
    uint64_t page_flag;
    uint64_t offset;
    bool direct_gbpages;
    uint64_t kernpg_flag;
};

struct pgt_pool {
    uint64_t base;
    uint64_t size;
    uint64_t used;
};

extern "C" {
extern x86_mapping_info identity_map_info;
extern pgt_pool table_page_pool;
extern uint64_t identity_top_table;

// Paging globals: set by the paging-level switch before the image moves.
extern int five_level_paging;
extern int top_level_shift;
extern int entries_per_512g_table;
extern uint64_t physical_address_mask;

// The table a CR3 value or a table entry points at: its address bits only,
// without flags and without a no-execute or encryption bit (the paging
// switch reads tables before setup_identity_maps takes the encryption bit
// out of physical_address_mask).
uint64_t page_table_address(uint64_t entry);

// The end of what an identity map can reach: a mapped address is a virtual
// address too, so it lies in the lower canonical half of the paging mode in
// use, and it fits the entries' frame field below the encryption bit.
uint64_t identity_map_limit(void);
// [start, end) is not empty, does not wrap and ends at or below that limit.
bool identity_mappable(uint64_t start, uint64_t end);

void setup_identity_maps(boot_params *bp);
int kernel_ident_mapping_init(x86_mapping_info *info, uint64_t top, uint64_t pstart, uint64_t pend);
uint64_t take_table_page(void *pool);

int change_page_flags(uint64_t address, uint64_t set, uint64_t clear);
}
