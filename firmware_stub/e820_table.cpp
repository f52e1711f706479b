// The final UEFI memory map turned into the record's e820 table, with the
// entries past the 128th in an extension node.
#include "firmware_stub/e820_table.h"

#include "base/setup_data_chain.h"
#include "firmware_stub/efi_tables.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"

extern "C" {

// Writes *e820 only when it returns true, so a caller must test the result before reading the
// type.
bool efi_type_to_e820(uint32_t efi_type, uint64_t attribute, uint32_t *e820) {
    switch (efi_type) {
    case EFI_RESERVED_MEMORY_TYPE:
    case EFI_RUNTIME_SERVICES_CODE:
    case EFI_RUNTIME_SERVICES_DATA:
    case EFI_MEMORY_MAPPED_IO:
    case EFI_MEMORY_MAPPED_IO_PORT_SPACE:
    case EFI_PAL_CODE:
        *e820 = E820_TYPE_RESERVED;
        return true;
    case EFI_LOADER_CODE:
    case EFI_LOADER_DATA:
    case EFI_BOOT_SERVICES_CODE:
    case EFI_BOOT_SERVICES_DATA:
    case EFI_CONVENTIONAL_MEMORY:
        *e820 = soft_reserve_enabled() && (attribute & EFI_MEMORY_SP) ? E820_TYPE_SOFT_RESERVED
                                                                      : E820_TYPE_RAM;
        return true;
    case EFI_UNUSABLE_MEMORY:
        *e820 = E820_TYPE_UNUSABLE;
        return true;
    case EFI_ACPI_RECLAIM_MEMORY:
        *e820 = E820_TYPE_ACPI;
        return true;
    case EFI_ACPI_MEMORY_NVS:
        *e820 = E820_TYPE_NVS;
        return true;
    case EFI_PERSISTENT_MEMORY:
        *e820 = E820_TYPE_PMEM;
        return true;
    // Becomes RAM like ordinary free memory; the conversion loop separately records the range as
    // unaccepted, because the e820 type alone no longer shows it.
    case EFI_UNACCEPTED_MEMORY:
        *e820 = E820_TYPE_RAM;
        return true;
    default:
        return false;
    }
}

efi_status convert_memmap_to_e820(boot_params *bp, setup_data *extension, uint64_t extension_size) {
    const efi_info &info = bp->efi_info;
    const auto *map = reinterpret_cast<const uint8_t *>(
        (static_cast<uint64_t>(info.efi_memmap_hi) << 32) | info.efi_memmap);
    const uint64_t stride = info.efi_memdesc_size;
    // The stride may exceed the struct's size, so descriptors are stepped by bytes. A stride too
    // small to hold one, zero included, gives n = 0 and an empty table with EFI_SUCCESS.
    const uint64_t n = stride >= sizeof(efi_memory_desc_t) ? info.efi_memmap_size / stride : 0;

    boot_e820_entry *extra =
        extension ? reinterpret_cast<boot_e820_entry *>(extension->data) : nullptr;
    boot_e820_entry *last = nullptr;
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; i++) {
        const auto *d = reinterpret_cast<const efi_memory_desc_t *>(map + i * stride);
        uint32_t type;
        if (!efi_type_to_e820(d->type, d->attribute, &type))
            continue;
        const uint64_t size = d->num_pages * EFI_PAGE_SIZE;
        // Must come before the merge below, whose continue would otherwise skip recording a range
        // that joins its neighbour.
        if (d->type == EFI_UNACCEPTED_MEMORY)
            record_unaccepted_range(d->phys_addr, d->phys_addr + size);
        // Only the latest entry is a candidate: 0x1000 with size 0x2000 absorbs a same-type range
        // at 0x3000, but ranges listed out of address order stay separate.
        if (last && last->type == type && last->addr + last->size == d->phys_addr) {
            last->size += size;
            continue;
        }
        boot_e820_entry *entry;
        if (count < E820_MAX_ENTRIES_ZEROPAGE) {
            entry = &bp->e820_table[count];
        } else {
            // Assumes that no remaining descriptor merges. If the 129th entry comes at i = 130 of
            // n = 140, room for 10 is required, which also covers every later entry.
            if (!extension ||
                extension_size < sizeof(setup_data) + sizeof(boot_e820_entry) * (n - i))
                return EFI_BUFFER_TOO_SMALL;
            entry = &extra[count - E820_MAX_ENTRIES_ZEROPAGE];
        }
        entry->addr = d->phys_addr;
        entry->size = size;
        entry->type = type;
        last = entry;
        count++;
    }

    // A count above 128 proves extension is non-null, since the loop returns otherwise. With 131
    // entries, len covers three; with 128 or fewer, the node stays unlinked.
    if (count > E820_MAX_ENTRIES_ZEROPAGE) {
        extension->type = SETUP_DATA_E820_EXTENSION;
        extension->len =
            static_cast<uint32_t>((count - E820_MAX_ENTRIES_ZEROPAGE) * sizeof(boot_e820_entry));
        setup_data_append(bp, extension);
        count = E820_MAX_ENTRIES_ZEROPAGE;
    }
    bp->e820_entries = static_cast<uint8_t>(count);
    return EFI_SUCCESS;
}
}
