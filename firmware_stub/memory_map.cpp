// The firmware memory map copied into a pool record, and whole pages
// allocated below a limit and given back.
#include "firmware_stub/memory_map.h"

#include "firmware_stub/firmware_services.h"

extern "C" {

efi_status get_memory_map(memory_map_record **out, bool install) {
    efi_uintn size = 0, key = 0, desc_size = 0;
    uint32_t desc_ver = 0;
    efi_status status = efi_bs_get_memory_map(&size, nullptr, &key, &desc_size, &desc_ver);
    if (status != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    // Sizes from the firmware: room that would wrap around is refused.
    uint64_t buff_size, spare, pool_size;
    if (__builtin_mul_overflow(MEMORY_MAP_SPARE_DESCRIPTORS, desc_size, &spare) ||
        __builtin_add_overflow(size, spare, &buff_size) ||
        __builtin_add_overflow(buff_size, sizeof(memory_map_record), &pool_size))
        return EFI_LOAD_ERROR;
    void *pool = nullptr;
    status =
        efi_bs_allocate_pool(install ? EFI_ACPI_RECLAIM_MEMORY : EFI_LOADER_DATA, pool_size, &pool);
    if (status != EFI_SUCCESS)
        return status;
    auto *m = static_cast<memory_map_record *>(pool);

    if (install) {
        status = efi_bs_install_configuration_table(&BOOT_MEMMAP_TABLE_GUID, m);
        if (status != EFI_SUCCESS) {
            efi_bs_free_pool(m);
            return status;
        }
    }

    m->map_size = buff_size;
    m->buff_size = buff_size;
    m->desc_size = 0;
    m->desc_ver = 0;
    m->pad = 0;
    m->map_key = 0;
    status = efi_bs_get_memory_map(reinterpret_cast<efi_uintn *>(&m->map_size), m->map,
                                   reinterpret_cast<efi_uintn *>(&m->map_key),
                                   reinterpret_cast<efi_uintn *>(&m->desc_size), &m->desc_ver);
    // A map larger than its room, or a stride too small for one descriptor,
    // would make every walk read past the record.
    if (status == EFI_SUCCESS &&
        (m->map_size > buff_size || m->desc_size < sizeof(efi_memory_desc_t)))
        status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) {
        if (install)
            efi_bs_install_configuration_table(&BOOT_MEMMAP_TABLE_GUID, nullptr);
        efi_bs_free_pool(m);
        return status;
    }
    *out = m;
    return EFI_SUCCESS;
}

efi_status allocate_pages_below(uint64_t size, uint64_t *out, uint64_t max) {
    const efi_uintn pages = (size + 0xfff) >> 12;
    if (!efi_is_native64() && max > 0xffffffff)
        max = 0xffffffff;
    efi_u64 address = max == ~0ull ? ~0ull : ((max + 1) & ~0xfffull) - 1;
    efi_status status =
        efi_bs_allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, pages, &address);
    if (status == EFI_SUCCESS)
        *out = address;
    return status;
}

void free_pages(uint64_t size, uint64_t address) {
    if (size == 0)
        return;
    efi_bs_free_pages(address, (((size - 1) | 0xfff) + 1) >> 12);
}
}
