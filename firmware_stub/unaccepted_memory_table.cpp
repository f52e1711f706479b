// The unaccepted-memory table that the stub leaves the kernel core: made
// (or adopted from the firmware) before ExitBootServices, filled from the
// final memory map after it. Memory the bitmap cannot describe is accepted
// at once.
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"
#include "firmware_stub/stub_seams.h"
#include "guest/accept_memory.h"
#include "guest/unaccepted_table.h"

namespace {

constexpr efi_guid UNACCEPTED_GUID = __builtin_bit_cast(efi_guid, UNACCEPTED_MEMORY_TABLE_GUID);
constexpr uint64_t STUB_UNIT_SIZE = 0x200000;
// Bytes of bitmap per 16 MiB: eight 2 MiB units to a byte.
constexpr unsigned BITMAP_BYTE_SHIFT = 24;

uint64_t coverage_end(const efi_unaccepted_memory *t) {
    return t->phys_base + t->size * 8 * t->unit_size;
}

} // namespace

extern "C" {

efi_status setup_unaccepted_table(uint32_t descriptor_count, memory_map_record *map) {
    pending_acceptance_table =
        static_cast<efi_unaccepted_memory *>(find_config_table(UNACCEPTED_GUID));
    if (pending_acceptance_table) {
        if (pending_acceptance_table->version != UNACCEPTED_MEMORY_TABLE_VERSION) {
            pending_acceptance_table = nullptr;
            stub_printk(STUB_LOG_ERR "ERROR: Unknown version of unaccepted memory table\n");
            return EFI_UNSUPPORTED;
        }
        // The final map's unaccepted memory goes to the kernel core as RAM
        // on the strength of this table; one whose units cannot be walked
        // would leave some of it neither accepted nor recorded.
        if (!unaccepted_table_usable(pending_acceptance_table)) {
            pending_acceptance_table = nullptr;
            stub_printk(STUB_LOG_ERR "ERROR: Invalid unaccepted memory table\n");
            return EFI_UNSUPPORTED;
        }
        return EFI_SUCCESS;
    }

    uint64_t lowest = ~uint64_t{0};
    uint64_t highest = 0;
    bool found = false;
    for (uint32_t i = 0; i < descriptor_count; i++) {
        const efi_memory_desc_t *d = memory_map_desc(map, i);
        if (d->type != EFI_UNACCEPTED_MEMORY)
            continue;
        const uint64_t end = d->phys_addr + d->num_pages * EFI_PAGE_SIZE;
        if (d->phys_addr < lowest)
            lowest = d->phys_addr;
        if (end > highest)
            highest = end;
        found = true;
    }
    if (!found)
        return EFI_SUCCESS;

    const uint64_t base = lowest & ~(STUB_UNIT_SIZE - 1);
    const uint64_t bytes =
        ((((highest - 1) | (STUB_UNIT_SIZE - 1)) - base) + (uint64_t{1} << BITMAP_BYTE_SHIFT)) >>
        BITMAP_BYTE_SHIFT;
    void *pool = nullptr;
    efi_status status =
        efi_bs_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, sizeof(efi_unaccepted_memory) + bytes, &pool);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to allocate unaccepted memory config table\n");
        return status;
    }
    auto *table = static_cast<efi_unaccepted_memory *>(pool);
    table->version = UNACCEPTED_MEMORY_TABLE_VERSION;
    table->unit_size = STUB_UNIT_SIZE;
    table->phys_base = base;
    table->size = bytes;
    __builtin_memset(table->bitmap, 0, bytes);

    status = efi_bs_install_configuration_table(&UNACCEPTED_GUID, table);
    if (status != EFI_SUCCESS) {
        efi_bs_free_pool(table);
        stub_printk(STUB_LOG_ERR "ERROR: Failed to install unaccepted memory config table!\n");
        return status;
    }
    pending_acceptance_table = table;
    return EFI_SUCCESS;
}

void record_unaccepted_range(uint64_t start, uint64_t end) {
    if (start >= end)
        return;
    efi_unaccepted_memory *table = pending_acceptance_table;
    // Without a table the kernel core would be handed RAM it cannot touch:
    // accept it now. The same for a table whose unit the arithmetic below
    // cannot divide by.
    if (!table || !unaccepted_table_usable(table)) {
        accept_memory_range(start, end);
        return;
    }
    const uint64_t unit = table->unit_size;
    const uint64_t base = table->phys_base;
    const uint64_t covered_end = coverage_end(table);

    // Units are counted from phys_base, which need not be a multiple of
    // the unit: a piece is whole only on that grid.
    if (end - start < 2 * unit) {
        accept_memory_range(start, end);
        return;
    }
    if (const uint64_t head = (start - base) & (unit - 1)) {
        const uint64_t rounded = start + (unit - head);
        accept_memory_range(start, rounded);
        start = rounded;
    }
    if (const uint64_t tail = (end - base) & (unit - 1)) {
        const uint64_t rounded = end - tail;
        accept_memory_range(rounded, end);
        end = rounded;
    }
    if (start < base) {
        accept_memory_range(start, base < end ? base : end);
        start = base;
        if (end < base)
            return;
    }
    if (start >= covered_end) {
        accept_memory_range(start, end);
        return;
    }
    if (end > covered_end) {
        accept_memory_range(covered_end, end);
        end = covered_end;
    }
    bitmap_set_range(table->bitmap, static_cast<uint32_t>((start - base) / unit),
                     static_cast<uint32_t>((end - start) / unit));
}
}
