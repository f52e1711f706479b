// Switching the paging level before the image moves: low memory is borrowed
// for the trampoline and the new top table, then given back.
#include "loader/paging_switch.h"

#include "base/cmdline.h"
#include "base/cpu_ops.h"
#include "base/e820_entries.h"
#include "base/phys_mem.h"
#include "base/string.h"
#include "loader/ident_map.h"
#include "loader/trampoline_call.h"

extern "C" {
// Set before the image moves; kept so the address stays known afterwards.
__attribute__((section(".data"))) uint64_t switch_trampoline_area = 0;
}

namespace {

unsigned char switch_save_area[SWITCH_AREA_SIZE];

uint16_t read_bda_word(uint64_t addr) {
    const uint16_t *w = phys_as<const uint16_t>(addr);
    return w ? *w : 0;
}

} // namespace

bool five_level_paging_wanted() {
    // Without a command line (-1) the switch stays off, as if "no5lvl" were given.
    if (find_option_flag("no5lvl") != 0)
        return false;
    cpuid_regs r;
    cpu_cpuid(0, 0, &r);
    if (r.eax <= 6)
        return false;
    cpu_cpuid(7, 0, &r);
    return r.ecx & (1u << 16);
}

uint64_t switch_area_ceiling(const boot_params *bp) {
    uint32_t sig = bp->efi_info.efi_loader_signature;
    if (sig == EFI32_LOADER_SIGNATURE || sig == EFI64_LOADER_SIGNATURE)
        return SWITCH_AREA_CEILING;
    uint64_t bios = (uint64_t)read_bda_word(BDA_BASE_MEMORY_KB) * 1024;
    if (bios < SWITCH_AREA_FLOOR || bios > SWITCH_AREA_CEILING)
        bios = SWITCH_AREA_CEILING;
    uint64_t ebda = (uint64_t)read_bda_word(BDA_EBDA_SEGMENT_WORD) << 4;
    uint64_t ceiling = (ebda > SWITCH_AREA_FLOOR && ebda < bios) ? ebda : bios;
    return ceiling & ~0xfffull;
}

uint64_t find_switch_area(const boot_params *bp, uint64_t ceiling) {
    const unsigned n = e820_entry_count(bp);
    for (unsigned i = n; i-- > 0;) {
        const boot_e820_entry &e = bp->e820_table[i];
        if (e.addr >= ceiling || e.type != E820_TYPE_RAM)
            continue;
        uint64_t end = e.addr + e.size;
        if (end < e.addr || end > ceiling)
            end = ceiling;
        end &= ~0xfffull;
        // An entry smaller than the area must not wrap the subtraction.
        if (end >= SWITCH_AREA_SIZE && end - SWITCH_AREA_SIZE >= e.addr)
            return end - SWITCH_AREA_SIZE;
    }
    return ceiling - SWITCH_AREA_SIZE;
}

void patch_trampoline_copy(unsigned char *copy, uint32_t copy_address) {
    uint16_t field;
    memcpy(&field, copy + TRAMPOLINE_PATCH_WORD, sizeof(field));
    uint32_t target;
    memcpy(&target, copy + field, sizeof(target));
    target += copy_address;
    memcpy(copy + field, &target, sizeof(target));
}

extern "C" void switch_paging_levels(boot_params *bp, uint64_t table_page) {
    scrub_boot_params(bp);
    active_boot_params = bp;

    bool wanted = five_level_paging_wanted();
    if (wanted) {
        five_level_paging = 1;
        top_level_shift = 48;
        entries_per_512g_table = 512;
    }
    if (((cpu_read_cr4() & CR4_LA57) != 0) == wanted)
        return;

    uint64_t area = find_switch_area(bp, switch_area_ceiling(bp));
    switch_trampoline_area = area;
    unsigned char *low = static_cast<unsigned char *>(phys_ptr(area, SWITCH_AREA_SIZE));
    memcpy(switch_save_area, low, SWITCH_AREA_SIZE);
    memset(low, 0, SWITCH_AREA_SIZE);

    unsigned char *code = low + PAGE_SIZE_4K;
    memcpy(code, toggle_trampoline, TRAMPOLINE_COPY_SIZE);
    patch_trampoline_copy(code, (uint32_t)(area + PAGE_SIZE_4K));

    uint64_t *new_top = reinterpret_cast<uint64_t *>(low);
    uint64_t cr3 = cpu_read_cr3();
    if (wanted) {
        // The current 4-level top table becomes the first table of the new level.
        new_top[0] = cr3 | SWITCH_TOP_ENTRY_FLAGS;
    } else {
        // The first table below the 5-level top becomes the new top.
        const uint64_t *top = phys_as<const uint64_t>(page_table_address(cr3), PAGE_SIZE_4K);
        memcpy(new_top, phys_ptr(page_table_address(top[0]), PAGE_SIZE_4K), PAGE_SIZE_4K);
    }

    call_paging_trampoline(area + PAGE_SIZE_4K, area);

    memcpy(phys_ptr(table_page, PAGE_SIZE_4K), low, PAGE_SIZE_4K);
    cpu_write_cr3(table_page);
    memcpy(low, switch_save_area, SWITCH_AREA_SIZE);
}
