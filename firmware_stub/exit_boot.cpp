// Leaving the firmware's boot services (retrying once on a changed map),
// then the e820 table from the final map.
#include "firmware_stub/exit_boot.h"

#include "base/halt.h"
#include "firmware_stub/e820_table.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"

namespace {

// Takes the machine out of the firmware's boot services and leaves the final memory map described
// in boot_params. exit_boot does its allocating and its unaccepted-memory setup while services
// still work, then calls exit_boot_services_with_retry, which runs the callback on a map before
// presenting that map's key. The e820 conversion comes last, when a failure can no longer be
// returned.
constexpr uint32_t ALT_MEM_K_VALUE = 0x8000;

// The table entry goes first, then the memory, so the firmware's list at no point names a freed
// record. Installing a null table removes the entry.
void drop_installed_map(memory_map_record *map) {
    efi_bs_install_configuration_table(&BOOT_MEMMAP_TABLE_GUID, nullptr);
    efi_bs_free_pool(map);
}

} // namespace

extern "C" {

bool exit_boot_services_called;

efi_status exit_boot_callback(memory_map_record *map, void *context) {
    auto *ctx = static_cast<exit_boot_context *>(context);
    efi_info *info = ctx->info;
    const uint64_t systab = reinterpret_cast<uint64_t>(efi_system_table);
    // Only the descriptors' address is recorded, so the map record must outlive the exit.
    // Addresses are split in halves: 0x123456000 becomes 0x23456000 in efi_memmap and 1 in
    // efi_memmap_hi.
    const uint64_t descriptors = reinterpret_cast<uint64_t>(map->map);
    info->efi_loader_signature =
        efi_is_native64() ? EFI64_LOADER_SIGNATURE : EFI32_LOADER_SIGNATURE;
    info->efi_systab = static_cast<uint32_t>(systab);
    info->efi_systab_hi = static_cast<uint32_t>(systab >> 32);
    info->efi_memdesc_size = static_cast<uint32_t>(map->desc_size);
    info->efi_memdesc_version = map->desc_ver;
    info->efi_memmap = static_cast<uint32_t>(descriptors);
    info->efi_memmap_hi = static_cast<uint32_t>(descriptors >> 32);
    info->efi_memmap_size = static_cast<uint32_t>(map->map_size);
    return EFI_SUCCESS;
}

efi_status exit_boot_services_with_retry(efi_handle image, void *context,
                                         exit_boot_callback_fn callback) {
    if (stub_options.disable_early_pci_dma)
        disable_bridge_busmaster();
    memory_map_record *map;
    efi_status status = get_memory_map(&map, true);
    if (status != EFI_SUCCESS)
        return status;
    status = callback(map, context);
    if (status != EFI_SUCCESS) {
        // The record is installed: leaving it behind freed would hand the
        // firmware a dangling table.
        drop_installed_map(map);
        return status;
    }

    // Set before the call because even a refused exit may have partly shut the firmware down;
    // exit_boot reads it to decide whether pool can still be freed.
    exit_boot_services_called = true;
    status = efi_bs_exit_boot_services(image, map->map_key);
    // EFI_INVALID_PARAMETER is how the firmware reports a stale map key; other results, success
    // included, are final.
    if (status != EFI_INVALID_PARAMETER)
        return status;

    // The map changed since it was read: read it again into the same room.
    map->map_size = map->buff_size;
    status = efi_bs_get_memory_map(reinterpret_cast<efi_uintn *>(&map->map_size), map->map,
                                   reinterpret_cast<efi_uintn *>(&map->map_key),
                                   reinterpret_cast<efi_uintn *>(&map->desc_size), &map->desc_ver);
    if (status != EFI_SUCCESS)
        return status;
    // Descriptors must lie inside the buffer and be at least as large as the structure used to
    // read them.
    if (map->map_size > map->buff_size || map->desc_size < sizeof(efi_memory_desc_t))
        return EFI_LOAD_ERROR;
    // The size may differ from the first read, so efi_info is filled again.
    status = callback(map, context);
    if (status != EFI_SUCCESS)
        return status;
    return efi_bs_exit_boot_services(image, map->map_key);
}

efi_status exit_boot(efi_handle image, boot_params *bp) {
    memory_map_record *map;
    // This first map only serves to size the extension and set up the unaccepted table; the exit
    // reads its own.
    efi_status status = get_memory_map(&map, false);
    if (status != EFI_SUCCESS)
        return status;
    const uint64_t n = memory_map_count(map);

    const uint64_t extension_size = e820_extension_size(n);
    void *extension = nullptr;
    if (extension_size) {
        status = efi_bs_allocate_pool(EFI_LOADER_DATA, extension_size, &extension);
        if (status != EFI_SUCCESS) {
            efi_bs_free_pool(map);
            return status;
        }
    }

    status = setup_unaccepted_table(static_cast<uint32_t>(n), map);
    efi_bs_free_pool(map);
    if (status == EFI_SUCCESS) {
        exit_boot_context ctx{bp, &bp->efi_info};
        status = exit_boot_services_with_retry(image, &ctx, exit_boot_callback);
    }
    if (status != EFI_SUCCESS) {
        if (extension && !exit_boot_services_called)
            efi_bs_free_pool(extension);
        return status;
    }

    // No firmware service from here on.
    bp->alt_mem_k = ALT_MEM_K_VALUE;
    if (convert_memmap_to_e820(bp, static_cast<setup_data *>(extension), extension_size) !=
        EFI_SUCCESS)
        halt_forever(); // nothing is left to report to or return into
    return EFI_SUCCESS;
}
}
