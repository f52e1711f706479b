// Placing a region at a randomly chosen aligned slot of free memory,
// mirrored memory first.
#include "firmware_stub/random_alloc.h"

#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/stub_options.h"

namespace {

// Chooses a random slot in two passes over one copy of the memory map. The first pass counts the
// slots each descriptor offers and stores the count in the descriptor itself; the second subtracts
// those counts from a target number drawn from the seed until it finds the descriptor holding it.
// Both passes must apply the same mirrored-memory filter, or the target would not match the total.
bool eligible(const efi_memory_desc_t &d) {
    if (d.type != EFI_CONVENTIONAL_MEMORY || (d.attribute & EFI_MEMORY_BIT20))
        return false;
    return !(soft_reserve_enabled() && (d.attribute & EFI_MEMORY_SP));
}

bool mirrored(const efi_memory_desc_t &d) {
    return d.attribute & EFI_MEMORY_MORE_RELIABLE;
}

// Rounds the higher of the two bounds up to the alignment: 0x201000 with mask 0x1fffff gives
// 0x400000. Near the top of the address space the result wraps to 0, which the caller checks for.
uint64_t first_slot(const efi_memory_desc_t &d, uint64_t min, uint64_t mask) {
    const uint64_t start = d.phys_addr > min ? d.phys_addr : min;
    return ((start - 1) | mask) + 1;
}

uint64_t slot_count(const efi_memory_desc_t &d, uint64_t rounded, uint64_t min, uint64_t max,
                    uint64_t mask, int shift) {
    if (!eligible(d) || d.num_pages == 0)
        return 0;
    // A descriptor reaching past the top of the address space ends there.
    uint64_t length;
    uint64_t end;
    if (__builtin_mul_overflow(d.num_pages, EFI_PAGE_SIZE, &length) ||
        __builtin_add_overflow(d.phys_addr, length - 1, &end))
        end = ~0ull;
    if (end > max)
        end = max;
    // Keeps the subtraction for the last slot from going below zero.
    if (end < rounded)
        return 0;
    const uint64_t first = first_slot(d, min, mask);
    // For memory 0x100000 to 0x8fffff with size and alignment 0x200000, first is 0x200000 and last
    // is 0x600000, giving three slots.
    const uint64_t last = (end - (rounded - 1)) & ~mask;
    if (first == 0 || last < first)
        return 0;
    return ((last - first) >> shift) + 1;
}

} // namespace

extern "C" {

efi_status allocate_random_slot(uint64_t size, uint64_t align, uint64_t *out, uint32_t seed,
                                uint32_t memory_type, uint64_t min, uint64_t max) {
    memory_map_record *map;
    efi_status status = get_memory_map(&map, false);
    if (status != EFI_SUCCESS)
        return status;

    if (align < EFI_PAGE_SIZE)
        align = EFI_PAGE_SIZE;
    const int shift = 63 - __builtin_clzll(align);
    const uint64_t mask = (1ull << shift) - 1;
    // A lower bound of 0 would make address 0 a slot, and slot_count reads a first slot of 0 as
    // wrapped.
    if (min == 0)
        min = align;
    const uint64_t rounded = ((size - 1) | 0xfff) + 1;

    const uint64_t count = memory_map_count(map);
    uint64_t total = 0, mirrored_total = 0;
    for (uint64_t i = 0; i < count; i++) {
        efi_memory_desc_t *d = memory_map_desc(map, i);
        const uint64_t slots = slot_count(*d, rounded, min, max, mask, shift);
        // The map is a private copy, so this field can hold the count for the second pass.
        d->virt_addr = slots;
        total += slots;
        if (mirrored(*d))
            mirrored_total += slots;
    }
    const bool mirrored_only = mirrored_total != 0;
    if (mirrored_only)
        total = mirrored_total;

    // The 128-bit product cannot overflow, and a 32-bit seed keeps the target below a nonzero
    // total: 8 slots with seed 0x80000000 give slot 4.
    uint64_t target = static_cast<uint64_t>((static_cast<unsigned __int128>(total) * seed) >> 32);
    status = EFI_OUT_OF_RESOURCES;
    for (uint64_t i = 0; i < count; i++) {
        const efi_memory_desc_t *d = memory_map_desc(map, i);
        if (mirrored_only && !mirrored(*d))
            continue;
        // With no slots at all, every descriptor is passed over and the out-of-resources status
        // stands.
        if (target >= d->virt_addr) {
            target -= d->virt_addr;
            continue;
        }
        efi_u64 address = first_slot(*d, min, align - 1) + target * align;
        status =
            efi_bs_allocate_pages(EFI_ALLOCATE_ADDRESS, static_cast<efi_memory_type>(memory_type),
                                  rounded / EFI_PAGE_SIZE, &address);
        if (status == EFI_SUCCESS)
            *out = address;
        // One attempt is made; if the firmware refuses this address, its status is returned.
        break;
    }
    efi_bs_free_pool(map);
    return status;
}
}
