// The loader's identity map (virtual = physical), built with 2 MiB pages
// from a fixed pool and extended on demand by the page-fault handler.
#include "loader/ident_map.h"

#include "base/cmdline.h"
#include "base/console.h"
#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "base/setup_data_chain.h"
#include "base/string.h"
#include "guest/loader_hooks.h"
#include "loader/image_addresses.h"

// The switch sets these before the image copies itself, and the copy must
// carry them: they live in initialised data, not in the cleared area.
#define CARRIED_WITH_IMAGE __attribute__((section(".data")))

extern "C" {
CARRIED_WITH_IMAGE int five_level_paging = 0;
CARRIED_WITH_IMAGE int top_level_shift = 39;
CARRIED_WITH_IMAGE int entries_per_512g_table = 1;
CARRIED_WITH_IMAGE uint64_t physical_address_mask = 0x000fffffffffffffull;

x86_mapping_info identity_map_info;
pgt_pool table_page_pool;
uint64_t identity_top_table;
}

namespace {

constexpr uint64_t SPAN_512G = 1ull << 39;
constexpr uint64_t COMMAND_LINE_MAP_LENGTH = 2048;
constexpr unsigned CACHE_LINE = 64;

uint64_t *table_at(uint64_t phys) {
    return phys_as<uint64_t>(phys, PAGE_SIZE_4K);
}

uint64_t span_end(uint64_t addr, uint64_t span, uint64_t end) {
    uint64_t next = (addr & ~(span - 1)) + span;
    return next < end ? next : end;
}

void fill_2m_level(const x86_mapping_info *info, uint64_t *table, uint64_t addr, uint64_t end) {
    for (addr &= ~(PAGE_SIZE_2M - 1); addr < end; addr += PAGE_SIZE_2M) {
        uint64_t &e = table[(addr >> 21) & 511];
        if (e & (PTE_PRESENT | PTE_LARGE | PTE_GLOBAL))
            continue;
        e = (addr - info->offset) | info->page_flag;
    }
}

// Fills the table below entry e for [addr, end), taking a new page when the
// entry is absent; the new table is complete before e points to it.
template <typename Fill>
int fill_below(x86_mapping_info *info, uint64_t &e, uint64_t extra_flags, Fill fill) {
    if (e & PTE_PRESENT) {
        uint64_t *t = table_at(page_table_address(e));
        return t ? fill(t) : -12;
    }
    uint64_t page = info->alloc_pgt_page(info->context);
    uint64_t *t = page ? table_at(page) : nullptr;
    if (!t)
        return -12;
    int rc = fill(t);
    if (rc)
        return rc;
    e = page | info->kernpg_flag | extra_flags;
    return 0;
}

int fill_1g_level(x86_mapping_info *info, uint64_t *table, uint64_t addr, uint64_t end) {
    for (; addr < end;) {
        uint64_t next = span_end(addr, PAGE_SIZE_1G, end);
        uint64_t &e = table[(addr >> 30) & 511];
        if (e & PTE_LARGE) {
            // already mapped by a 1 GiB leaf
        } else if (info->direct_gbpages && !(addr & (PAGE_SIZE_1G - 1)) &&
                   !(next & (PAGE_SIZE_1G - 1)) && !(e & PTE_PRESENT)) {
            e = (addr - info->offset) | info->page_flag;
        } else {
            int rc = fill_below(info, e, 0, [&](uint64_t *t) {
                fill_2m_level(info, t, addr, next);
                return 0;
            });
            if (rc)
                return rc;
        }
        addr = next;
    }
    return 0;
}

// `table` is the 512 GiB level: a real table with five levels, the top
// table's one entry with four.
int fill_512g_level(x86_mapping_info *info, uint64_t *table, uint64_t addr, uint64_t end) {
    for (; addr < end;) {
        uint64_t next = span_end(addr, SPAN_512G, end);
        uint64_t &e = table[(addr >> 39) & (entries_per_512g_table - 1)];
        int rc = fill_below(info, e, PTE_SOFTWARE_58,
                            [&](uint64_t *t) { return fill_1g_level(info, t, addr, next); });
        if (rc)
            return rc;
        addr = next;
    }
    return 0;
}

void flush_page_from_caches(uint64_t page) {
    asm volatile("mfence" ::: "memory");
    for (unsigned off = 0; off < PAGE_SIZE_4K; off += CACHE_LINE)
        cpu_clflush(reinterpret_cast<const volatile void *>(page + off));
}

// The 2 MiB-level entry that maps address, or nullptr when an upper level
// is not present.
uint64_t *find_2m_entry(uint64_t address) {
    uint64_t *top = table_at(identity_top_table);
    if (!top)
        return nullptr;
    uint64_t *e = &top[(address >> top_level_shift) & 511];
    if (five_level_paging) {
        uint64_t *p4d = (*e & PTE_PRESENT) ? table_at(page_table_address(*e)) : nullptr;
        if (!p4d)
            return nullptr;
        e = &p4d[(address >> 39) & (entries_per_512g_table - 1)];
    }
    uint64_t *pud = (*e & PTE_PRESENT) ? table_at(page_table_address(*e)) : nullptr;
    if (!pud)
        return nullptr;
    e = &pud[(address >> 30) & 511];
    uint64_t *pmd = (*e & PTE_PRESENT) ? table_at(page_table_address(*e)) : nullptr;
    if (!pmd)
        return nullptr;
    return &pmd[(address >> 21) & 511];
}

} // namespace

extern "C" {

uint64_t take_table_page(void *context) {
    pgt_pool *pool = static_cast<pgt_pool *>(context);
    if (pool->used >= pool->size)
        return 0;
    uint64_t page = pool->base + pool->used;
    pool->used += PAGE_SIZE_4K;
    return page;
}

int kernel_ident_mapping_init(x86_mapping_info *info, uint64_t top, uint64_t pstart,
                              uint64_t pend) {
    uint64_t addr = pstart + info->offset;
    uint64_t end = pend + info->offset;
    if (info->kernpg_flag == 0)
        info->kernpg_flag = memory_encryption_mask | IDENTITY_TABLE_FLAGS;

    uint64_t *top_table = table_at(top);
    if (!top_table)
        return -12;
    uint64_t span = 1ull << top_level_shift;
    while (addr < end) {
        uint64_t next = span_end(addr, span, end);
        uint64_t &e = top_table[(addr >> top_level_shift) & 511];
        int rc;
        if (five_level_paging)
            rc = fill_below(info, e, PTE_SOFTWARE_58,
                            [&](uint64_t *t) { return fill_512g_level(info, t, addr, next); });
        else
            rc = fill_512g_level(info, &e, addr, next);
        if (rc)
            return rc;
        addr = next;
    }
    return 0;
}

uint64_t identity_map_limit(void) {
    uint64_t limit = 1ull << (top_level_shift + 8);
    // The frame field ends at the lowest address bit the mask leaves out.
    uint64_t frame = (physical_address_mask & ~memory_encryption_mask) | 0xfffull;
    uint64_t field_end = ~frame & (frame + 1);
    if (field_end != 0 && field_end < limit)
        limit = field_end;
    return limit;
}

bool identity_mappable(uint64_t start, uint64_t end) {
    return start < end && end <= identity_map_limit();
}

void map_identity_range(uint64_t start, uint64_t end) {
    start &= ~(PAGE_SIZE_2M - 1);
    end = (end + PAGE_SIZE_2M - 1) & ~(PAGE_SIZE_2M - 1);
    if (start >= end)
        return;
    if (kernel_ident_mapping_init(&identity_map_info, identity_top_table, start, end))
        fatal_error("Error: kernel_ident_mapping_init() failed\n");
}

void setup_identity_maps(boot_params *bp) {
    identity_map_info = {};
    identity_map_info.alloc_pgt_page = take_table_page;
    identity_map_info.context = &table_page_pool;
    identity_map_info.page_flag = memory_encryption_mask | IDENTITY_LEAF_FLAGS;
    identity_map_info.kernpg_flag = memory_encryption_mask | IDENTITY_TABLE_FLAGS;
    table_page_pool.used = 0;
    physical_address_mask &= ~memory_encryption_mask;

    uint64_t live_tables = cpu_read_cr3();
    identity_top_table = live_tables & physical_address_mask & ~0xfffull;
    uint64_t compare = identity_top_table;
    if (five_level_paging) {
        const uint64_t *top = table_at(identity_top_table);
        compare = top ? page_table_address(top[0]) : 0;
    }

    uint64_t area = page_table_area_address();
    if (compare == area) {
        // The 32-bit start-up tables are live: keep them, and hand out the
        // pool pages after them.
        table_page_pool = {area + STARTUP_TABLES_SIZE, PAGE_TABLE_AREA_SIZE - STARTUP_TABLES_SIZE,
                           0};
        memset(phys_ptr(table_page_pool.base, table_page_pool.size), 0, table_page_pool.size);
    } else {
        table_page_pool = {area, PAGE_TABLE_AREA_SIZE, 0};
        memset(phys_ptr(table_page_pool.base, table_page_pool.size), 0, table_page_pool.size);
        // The top table is the pool's first page, taken like any other so
        // that no later table can be handed the same page.
        identity_top_table = take_table_page(&table_page_pool);
    }

    map_identity_range(image_head_address(), image_end_address());
    active_boot_params = bp;
    uint64_t record = reinterpret_cast<uint64_t>(bp);
    map_identity_range(record, record + sizeof(boot_params));
    uint64_t cmdline = command_line_address();
    map_identity_range(cmdline, cmdline + COMMAND_LINE_MAP_LENGTH);
    // The new tables cover everything the loader runs on; make them live
    // before reading the setup_data chain. A node that the boot loader's own
    // tables leave unmapped then faults into these tables, where the
    // page-fault handler can map it; under the old tables it would fault
    // for ever.
    cpu_write_cr3(identity_top_table);
    for_each_setup_data(bp, [](uint64_t addr, const setup_data *node) {
        map_identity_range(addr, addr + sizeof(setup_data) + node->len);
        return true;
    });

    // The encryption-bit check writes its probe through the tables that were
    // live on entry and reads it back through the new ones; with the new
    // ones live for both it would compare them with themselves.
    cpu_write_cr3(live_tables);
    map_sev_tables_and_verify(identity_top_table);
    cpu_write_cr3(identity_top_table);
    enforce_supported_sev_features();
}

uint64_t page_table_address(uint64_t entry) {
    return entry & physical_address_mask & ~memory_encryption_mask & ~0xfffull;
}

int change_page_flags(uint64_t address, uint64_t set, uint64_t clear) {
    // Touch the page first: an unmapped 2 MiB region gets mapped by the
    // page-fault handler before the walk below looks for it.
    const volatile uint64_t *probe = phys_as<const volatile uint64_t>(address & ~7ull);
    if (probe)
        (void)*probe;

    uint64_t *pmd_entry = find_2m_entry(address);
    if (!pmd_entry || !(*pmd_entry & PTE_PRESENT))
        return -12;
    if (*pmd_entry & PTE_LARGE) {
        uint64_t page = identity_map_info.alloc_pgt_page(identity_map_info.context);
        uint64_t *pt = page ? table_at(page) : nullptr;
        if (!pt)
            return -12;
        uint64_t base = address & ~(PAGE_SIZE_2M - 1);
        for (unsigned i = 0; i < 512; i++)
            pt[i] = (base + i * PAGE_SIZE_4K) | (identity_map_info.page_flag & ~PTE_LARGE);
        *pmd_entry = page | identity_map_info.kernpg_flag;
        cpu_write_cr3(identity_top_table);
    }
    uint64_t *pt = table_at(page_table_address(*pmd_entry));
    if (!pt)
        return -12;
    uint64_t &pte = pt[(address >> 12) & 511];
    uint64_t page = address & ~(PAGE_SIZE_4K - 1);

    if ((set | clear) & memory_encryption_mask) {
        flush_page_from_caches(page);
        if (clear)
            make_page_shared(page);
    }
    pte = (pte | set) & ~clear;
    if (set & memory_encryption_mask)
        make_page_private(page);

    cpu_write_cr3(identity_top_table);
    return 0;
}

int mark_page_decrypted(uint64_t address) {
    return change_page_flags(address, 0, memory_encryption_mask);
}
int mark_page_encrypted(uint64_t address) {
    return change_page_flags(address, memory_encryption_mask, 0);
}
int mark_page_absent(uint64_t address) {
    return change_page_flags(address, 0, PTE_PRESENT);
}
}
