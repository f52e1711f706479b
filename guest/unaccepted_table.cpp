// The loader's side of the unaccepted-memory table: finding the firmware's
// table and accepting the recorded units of a region before it is used.
#include "guest/unaccepted_table.h"

#include "base/console.h"
#include "base/phys_mem.h"
#include "boot/boot_params.h"
#include "guest/accept_memory.h"
#include "guest/loader_hooks.h"

extern "C" {

efi_unaccepted_memory *pending_acceptance_table;

bool unaccepted_table_usable(const efi_unaccepted_memory *table) {
    const uint32_t unit = table->unit_size;
    if (unit == 0 || (unit & (unit - 1)) != 0 || table->size > UNACCEPTED_BITMAP_MAX_BYTES)
        return false;
    // At most 2^31 bits of fewer than 2^32 bytes each: no overflow here.
    const uint64_t covered = table->size * 8 * table->unit_size;
    return covered <= ~uint64_t{0} - table->phys_base;
}

bool find_unaccepted_table(void) {
    const boot_params *bp = active_boot_params;
    if (efi_boot_type(bp) == EFI_BOOT_NONE)
        return false;

    uint64_t tables;
    uint32_t count;
    if (efi_config_table_location(bp, &tables, &count) != 0) {
        print_warning("EFI config table not found.");
        return false;
    }
    const uint64_t address =
        efi_vendor_table_address(bp, tables, count, UNACCEPTED_MEMORY_TABLE_GUID);
    if (address == 0)
        return false;

    // The firmware's word on what is accepted cannot be ignored: memory it
    // leaves unaccepted faults when touched, so a table that cannot be read
    // stops the boot here rather than there.
    const auto *header = phys_as<const efi_unaccepted_memory>(address);
    if (header && header->version != UNACCEPTED_MEMORY_TABLE_VERSION)
        fatal_error("Unknown version of unaccepted memory table\n");
    efi_unaccepted_memory *table = nullptr;
    if (header && unaccepted_table_usable(header))
        table = phys_as<efi_unaccepted_memory>(address, sizeof(*header) + header->size);
    if (!table)
        fatal_error("Invalid unaccepted memory table\n");

    pending_acceptance_table = table;
    return true;
}

void accept_recorded_range(uint64_t start, uint64_t size) {
    efi_unaccepted_memory *table = pending_acceptance_table;
    if (!table || !unaccepted_table_usable(table))
        return;
    const uint64_t base = table->phys_base;
    const uint64_t unit = table->unit_size;
    const uint64_t end = start + size;
    if (end < base)
        return;

    const uint64_t coverage_end = base + table->size * 8 * unit;
    const uint64_t first_unit = ((start > base ? start : base) - base) / unit;
    const uint64_t span = (end < coverage_end ? end : coverage_end) - base;
    const uint64_t limit = span / unit + (span % unit != 0);

    // Each pass starts past the run before it, so the walk ends within
    // limit passes.
    for (uint64_t first = first_unit;;) {
        const uint64_t a = find_next_set_bit(table->bitmap, limit, first);
        if (a >= limit)
            break;
        const uint64_t b = find_next_zero_bit(table->bitmap, limit, a + 1);
        accept_memory_range(base + a * unit, base + b * unit);
        bitmap_clear_range(table->bitmap, static_cast<uint32_t>(a), static_cast<uint32_t>(b - a));
        first = b + 1;
    }
}
}
