// The loader's identity tables built in fixture memory, so that the real
// map_identity_range and change_page_flags run under the SEV code.
#pragma once

#include "base/phys_mem.h"
#include "loader/ident_map.h"
#include "tests/unit/fakes/phys_mem_fake.h"

#include <cstdint>

constexpr uint64_t TABLE_POOL = 0x8000000;
constexpr unsigned TABLE_POOL_PAGES = 64;

// Four-level tables with encryption bit `cbit`, nothing mapped yet.
inline void ident_tables_start(uint64_t cbit) {
    five_level_paging = 0;
    top_level_shift = 39;
    entries_per_512g_table = 1;
    physical_address_mask = 0x000fffffffffffffull & ~cbit;
    phys_fake_alloc(TABLE_POOL, TABLE_POOL_PAGES * 4096);
    table_page_pool = {TABLE_POOL, TABLE_POOL_PAGES * 4096, 0};
    identity_map_info = {};
    identity_map_info.alloc_pgt_page = take_table_page;
    identity_map_info.context = &table_page_pool;
    identity_map_info.page_flag = cbit | IDENTITY_LEAF_FLAGS;
    identity_map_info.kernpg_flag = cbit | IDENTITY_TABLE_FLAGS;
    identity_top_table = take_table_page(&table_page_pool);
}

// The leaf entry that maps va (2 MiB or 4 KiB), nullptr when none does.
inline uint64_t *leaf_entry(uint64_t va) {
    uint64_t table = identity_top_table;
    for (int level = 4; level >= 1; level--) {
        auto *t = phys_as<uint64_t>(table, 4096);
        if (!t)
            return nullptr;
        uint64_t *e = &t[(va >> (12 + 9 * (level - 1))) & 511];
        if (!(*e & PTE_PRESENT))
            return nullptr;
        if (level == 1 || (level == 2 && (*e & PTE_LARGE)))
            return e;
        table = *e & physical_address_mask & ~0xfffull;
    }
    return nullptr;
}
