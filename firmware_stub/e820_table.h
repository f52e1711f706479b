// The kernel core's e820 memory table, converted from the final UEFI map.
#pragma once

#include "base/efi_types.h"
#include "boot/boot_params.h"

// Map descriptors up to which the record's 128 entries always suffice (the
// map may grow by its spare room before the final read).
constexpr uint64_t E820_EXTENSION_THRESHOLD = 96;

// Bytes of the extension node for a map of `descriptors` entries; 0 when
// none is needed.
constexpr uint64_t e820_extension_size(uint64_t descriptors) {
    return descriptors > E820_EXTENSION_THRESHOLD
               ? sizeof(setup_data) +
                     sizeof(boot_e820_entry) * (descriptors - E820_EXTENSION_THRESHOLD)
               : 0;
}

extern "C" {
// e820 type of a UEFI descriptor; false for types that produce no entry.
bool efi_type_to_e820(uint32_t efi_type, uint64_t attribute, uint32_t *e820);

// Converts the map that bp->efi_info describes into e820_table and
// e820_entries, merging touching ranges of one type. Entries past the 128th
// go into `extension` (`extension_size` bytes of room), which is then linked
// at the tail of the setup_data chain. EFI_BUFFER_TOO_SMALL when the
// extension lacks room.
efi_status convert_memmap_to_e820(boot_params *bp, setup_data *extension, uint64_t extension_size);
}
