// The randomised choice of the kernel core's physical address and virtual
// offset: slot runs collected from the memory map, then a random pick.
#include "loader/placement.h"

#include "base/cmdline.h"
#include "base/console.h"
#include "base/e820_entries.h"
#include "base/efi_types.h"
#include "base/phys_mem.h"
#include "base/random.h"
#include "base/stub_hooks.h"
#include "loader/ident_map.h"

extern "C" {
// Slot counts and totals only grow during a choice, so the zero state at entry is what makes them
// correct.
placement_state placement;
}

namespace {

// Conventional memory, and memory the firmware has not accepted yet (which
// the loader accepts before it unpacks into it).
bool usable_type(uint32_t type) {
    return type == EFI_CONVENTIONAL_MEMORY || type == EFI_UNACCEPTED_MEMORY;
}

// The alignment must be a power of two. Values within one alignment step of the top of the address
// space would wrap to 0, so callers bound v first.
uint64_t round_up(uint64_t v, uint64_t align) {
    return (v + align - 1) & ~(align - 1);
}

// Needs len >= image_size, or the subtraction wraps. A 10 MiB run and a 5 MiB image give 5 / 2 + 1
// = 3 slots, at 0, 2 and 4 MiB, the last ending at 9 MiB. A full table drops the run.
void append_slot_run(uint64_t start, uint64_t len, uint64_t image_size) {
    placement_state &st = placement;
    if (st.slot_run_count == MAX_SLOT_RUNS)
        return;
    uint64_t slots = (len - image_size) / SLOT_SIZE + 1;
    st.slot_runs[st.slot_run_count++] = {start, slots};
    st.slot_total += slots;
}

void walk_efi_map(const boot_params *bp, uint64_t minimum, uint64_t image_size) {
    const efi_info &ei = bp->efi_info;
    uint64_t map = ei.efi_memmap | (uint64_t)ei.efi_memmap_hi << 32;
    // A stride shorter than the descriptor would read past the map's end.
    if (ei.efi_memdesc_size < sizeof(efi_memory_desc_t))
        return;
    uint32_t count = ei.efi_memmap_size / ei.efi_memdesc_size;
    auto desc = [&](uint32_t i) {
        // Steps by the stride the firmware reported, which may be larger than the structure known
        // here.
        return phys_as<const efi_memory_desc_t>(map + (uint64_t)i * ei.efi_memdesc_size);
    };

    // The whole map is searched first, because a single more-reliable region anywhere restricts
    // the second pass to such regions.
    bool mirror = false;
    for (uint32_t i = 0; i < count; i++) {
        const efi_memory_desc_t *d = desc(i);
        if (d && (d->attribute & EFI_MEMORY_MORE_RELIABLE))
            mirror = true;
    }
    for (uint32_t i = 0; i < count; i++) {
        const efi_memory_desc_t *d = desc(i);
        if (!d || !usable_type(d->type))
            continue;
        if (soft_reserve_enabled() && (d->attribute & EFI_MEMORY_SP))
            continue;
        if (mirror && !(d->attribute & EFI_MEMORY_MORE_RELIABLE))
            continue;
        // A page count too large to express in bytes is held at the maximum instead of wrapping to
        // a small size.
        uint64_t size =
            d->num_pages > UINT64_MAX / EFI_PAGE_SIZE ? UINT64_MAX : d->num_pages * EFI_PAGE_SIZE;
        if (collect_slots_in_immovable({d->phys_addr, size}, minimum, image_size))
            return;
    }
}

void walk_e820(const boot_params *bp, uint64_t minimum, uint64_t image_size) {
    const unsigned n = e820_entry_count(bp);
    for (unsigned i = 0; i < n; i++) {
        const boot_e820_entry &e = bp->e820_table[i];
        if (e.type != E820_TYPE_RAM)
            continue;
        if (collect_slots_in_immovable({e.addr, e.size}, minimum, image_size))
            return;
    }
}

} // namespace

// Keeps the lowest whole 1 GiB pages free for the huge pages asked for, and records what lies
// before and after them. With one page wanted, a region from 768 MiB to 4 GiB and a 64 MiB image,
// the page at 1 GiB is left out and runs start at 768 MiB and at 2 GiB.
void record_slot_region(mem_range region, uint64_t image_size) {
    placement_state &st = placement;
    uint64_t region_end = region.start + region.size;
    if (st.gigantic_pages_left == 0) {
        append_slot_run(region.start, region.size, image_size);
        return;
    }
    uint64_t g0 = round_up(region.start, GIGANTIC_PAGE_SIZE);
    uint64_t g1 = region_end & ~(GIGANTIC_PAGE_SIZE - 1);
    // No aligned 1 GiB page fits inside, so the region is used whole and the number still wanted
    // stays as it is.
    if (g0 >= g1) {
        append_slot_run(region.start, region.size, image_size);
        return;
    }
    // A piece smaller than the image is left out here, which also keeps the precondition of
    // append_slot_run.
    if (g0 >= region.start + image_size)
        append_slot_run(region.start, g0 - region.start, image_size);

    uint64_t k = (g1 - g0) / GIGANTIC_PAGE_SIZE;
    if (k > st.gigantic_pages_left) {
        g1 = g0 + st.gigantic_pages_left * GIGANTIC_PAGE_SIZE;
        st.gigantic_pages_left = 0;
    } else {
        st.gigantic_pages_left -= k;
    }
    if (region_end >= g1 + image_size)
        append_slot_run(g1, region_end - g1, image_size);
}

// Cuts the region into gaps between avoided ranges. From 16 to 256 MiB with 64 to 65 MiB avoided
// and a 32 MiB image, it records 16 to 64 MiB, then resumes at 65, rounded up to 66 MiB.
void collect_slots_in_region(uint64_t start, uint64_t size, uint64_t minimum, uint64_t image_size) {
    placement_state &st = placement;
    uint64_t lo = start > minimum ? start : minimum;
    uint64_t end = saturating_end(start, size);
    uint64_t hi = end < st.placement_limit ? end : st.placement_limit;

    while (st.slot_run_count < MAX_SLOT_RUNS) {
        // hi never exceeds the placement limit, far below the top of the
        // address space, so lo can be rounded once it is known to be below.
        if (hi < lo)
            return;
        lo = round_up(lo, SLOT_SIZE);
        if (hi < lo || hi - lo < image_size)
            return;

        mem_range overlap;
        if (!lowest_avoided_overlap(lo, hi, &overlap)) {
            record_slot_region({lo, hi - lo}, image_size);
            return;
        }
        // The overlap may start below lo; then there is no gap in front of it, and this test also
        // keeps the subtraction from wrapping.
        if (overlap.start >= lo + image_size)
            record_slot_region({lo, overlap.start - lo}, image_size);
        // An overlap ends above lo by definition, so each round moves forward and the loop
        // terminates.
        lo = saturating_end(overlap.start, overlap.size);
    }
}

// Returns true once the slot table is full, which tells the map walkers to stop. A
// fixed_memory_count of 0 means no restriction; otherwise only the parts shared with a fixed range
// are collected.
bool collect_slots_in_immovable(mem_range region, uint64_t minimum, uint64_t image_size) {
    placement_state &st = placement;
    if (st.fixed_memory_count == 0) {
        collect_slots_in_region(region.start, region.size, minimum, image_size);
        return st.slot_run_count == MAX_SLOT_RUNS;
    }
    uint64_t region_end = saturating_end(region.start, region.size);
    for (int i = 0; i < st.fixed_memory_count; i++) {
        const mem_range &f = fixed_memory_ranges[i];
        uint64_t f_end = saturating_end(f.start, f.size);
        if (!(f.start < region_end && region.start < f_end))
            continue;
        uint64_t s = f.start > region.start ? f.start : region.start;
        uint64_t e = f_end < region_end ? f_end : region_end;
        collect_slots_in_region(s, e - s, minimum, image_size);
        if (st.slot_run_count == MAX_SLOT_RUNS)
            return true;
    }
    return false;
}

void collect_slots_from_memory_map(uint64_t minimum, uint64_t image_size) {
    const boot_params *bp = active_boot_params;
    uint32_t sig = bp->efi_info.efi_loader_signature;
    if (sig == EFI32_LOADER_SIGNATURE || sig == EFI64_LOADER_SIGNATURE)
        walk_efi_map(bp, minimum, image_size);
    else
        walk_e820(bp, minimum, image_size);
}

// Treats the runs as one long row of slots. With runs of 3 and 5 slots, r = 12 becomes 4, passes
// the first run and picks the second slot of the second run.
uint64_t slot_address_for(uint64_t r) {
    const placement_state &st = placement;
    if (st.slot_total == 0)
        return 0;
    r %= st.slot_total;
    for (uint32_t i = 0; i < st.slot_run_count; i++) {
        if (r < st.slot_runs[i].slots)
            return st.slot_runs[i].start + r * SLOT_SIZE;
        r -= st.slot_runs[i].slots;
    }
    return 0;
}

uint64_t virtual_offset_for(uint64_t r, uint64_t image_size) {
    uint64_t n = ((CORE_KERNEL_MAPPING_SIZE - CORE_LINK_PHYS - image_size) >> 21) + 1;
    return CORE_LINK_PHYS + (r % n) * SLOT_SIZE;
}

extern "C" void pick_random_placement(uint64_t input, uint64_t, uint64_t *output,
                                      uint64_t image_size, uint64_t *virtual_offset) {
    placement_state &st = placement;
    // Only a positive result disables the choice, so a missing command line (-1) still gets one.
    // Both outputs are left untouched here.
    if (find_option_flag("nokaslr") > 0) {
        print_warning("KASLR disabled: 'nokaslr' on cmdline.");
        return;
    }
    active_boot_params->hdr.loadflags |= KASLR_FLAG;
    // Has to precede the option scan, which can only lower this value.
    st.placement_limit = five_level_paging ? 1ull << 52 : 1ull << 46;

    reserve_loader_ranges(input, *output);
    uint64_t cmdline = command_line_address();
    if (cmdline != 0)
        scan_placement_options(cmdline);
    st.fixed_memory_count = collect_immovable_regions();

    // An output address above 512 MiB does not raise the floor any further, so lower memory stays
    // eligible.
    uint64_t minimum = *output < PLACEMENT_MINIMUM_CAP ? *output : PLACEMENT_MINIMUM_CAP;
    minimum = round_up(minimum, SLOT_SIZE);

    bool placed = false;
    if (st.placement_limit >= minimum + image_size && !st.memmap_too_many) {
        collect_slots_from_memory_map(minimum, image_size);
        // With no slots the address is 0 and no random value is drawn; *output then keeps its old
        // value, while the virtual offset is still randomised.
        uint64_t addr = slot_address_for(st.slot_total ? mix_random_bits("Physical") : 0);
        if (addr < minimum || addr + image_size > st.placement_limit) {
            print_warning("Invalid physical address chosen!\n");
        } else if (addr != 0) {
            if (addr != *output)
                *output = addr;
            placed = true;
        }
    }
    if (!placed)
        print_warning("Physical KASLR disabled: no suitable memory region!");

    *virtual_offset = virtual_offset_for(mix_random_bits("Virtual"), image_size);
}
