// The initrd: from a LoadFile2 provider on the initrd vendor media path, or
// else from the "initrd=" files; published as the initrd table.
#include "firmware_stub/file_loading.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"

namespace {

struct initrd_device_path {
    efi_device_path_node vendor;
    efi_guid guid;
    efi_device_path_node end;
} __attribute__((packed));
// 4 bytes of node header, 16 of GUID and 4 of end node. Padding would break the path, as the
// firmware steps from node to node by the stored lengths, low byte first: 20 for the vendor node
// with its GUID, 4 for the end.
static_assert(sizeof(initrd_device_path) == 24);

const initrd_device_path initrd_path = {
    {EFI_DEV_MEDIA, EFI_DEV_MEDIA_VENDOR, {20, 0}},
    VORNA_EFI_INITRD_MEDIA_GUID,
    {EFI_DEV_END_PATH, EFI_DEV_END_ENTIRE, {4, 0}},
};

constexpr efi_char16 initrd_option[] = {'i', 'n', 'i', 't', 'r', 'd', '=', 0};

// The zero is the boot policy argument, which LoadFile2 requires to be false. *size is the room on
// entry and the file's size on return.
efi_status load_file(void *protocol, void *path, efi_uintn *size, void *buffer) {
    return efi_call<efi_load_file2_t>(
        protocol, [](const auto &t) { return t.load_file; }, protocol, path, uint8_t(0), size,
        buffer);
}

// Finds the LoadFile2 provider on the initrd media path; *path is left
// past the nodes it matched.
efi_status find_provider(void **path, void **protocol) {
    efi_handle handle;
    // The firmware advances the caller's pointer, not the constant path itself; load_file is later
    // given the remainder.
    efi_status status = efi_bs_locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, path, &handle);
    if (status == EFI_SUCCESS)
        status = efi_bs_handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, protocol);
    return status;
}

// Loads through the provider's LoadFile. *pages is the byte count the pages
// were allocated for, which a second answer of the provider cannot change.
efi_status load_from_provider(void *protocol, void *path, uint64_t hard, uint64_t *base,
                              uint64_t *size, uint64_t *pages) {
    efi_status status;
    efi_uintn probed = 0;
    // The first call has no buffer and only asks for the size. Any answer but
    // EFI_BUFFER_TOO_SMALL, even success, counts as a load error.
    if (load_file(protocol, path, &probed, nullptr) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    status = allocate_pages_below(probed, base, hard);
    if (status != EFI_SUCCESS)
        return status;
    // More bytes than the pages hold would mean the provider wrote past them.
    efi_uintn loaded = probed;
    if (load_file(protocol, path, &loaded, reinterpret_cast<void *>(*base)) != EFI_SUCCESS ||
        loaded > probed) {
        // Freed with the probed count, which is what was allocated; loaded may differ by now.
        free_pages(probed, *base);
        return EFI_LOAD_ERROR;
    }
    *size = loaded;
    *pages = probed;
    stub_printk(STUB_LOG_INFO "Loaded initrd from VORNA_EFI_INITRD_MEDIA_GUID device path\n");
    // Measuring is optional: an empty initrd is skipped, and a failure only leaves out the
    // message.
    if (loaded &&
        measure_tagged_event(reinterpret_cast<const void *>(*base), loaded, 0) == EFI_SUCCESS)
        stub_printk(STUB_LOG_INFO "Measured initrd data into PCR 9\n");
    return EFI_SUCCESS;
}

// Takes over the initrd pages: both failure paths free them, so the caller must not. The pages
// count is used for that, not size: with 9000 bytes probed and 4000 loaded, 9000 must be given
// back. On success the table stays allocated, because the configuration table entry points to it.
efi_status publish(uint64_t base, uint64_t size, uint64_t pages, vorna_efi_initrd **out) {
    void *pool;
    efi_status status = efi_bs_allocate_pool(EFI_LOADER_DATA, sizeof(vorna_efi_initrd), &pool);
    if (status != EFI_SUCCESS) {
        free_pages(pages, base);
        return status;
    }
    auto *table = static_cast<vorna_efi_initrd *>(pool);
    table->base = base;
    table->size = size;
    status = efi_bs_install_configuration_table(&VORNA_EFI_INITRD_MEDIA_GUID, table);
    if (status != EFI_SUCCESS) {
        efi_bs_free_pool(table);
        free_pages(pages, base);
        return status;
    }
    if (out)
        *out = table;
    return EFI_SUCCESS;
}

efi_status failed(efi_status status) {
    stub_printk(STUB_LOG_ERR "ERROR: Failed to load initrd: 0x%lx\n", status);
    return status;
}

// The "initrd=" files, when there is no provider. EFI_NOT_READY: none.
efi_status load_from_command_line(const void *loaded_image, uint64_t soft, uint64_t hard,
                                  uint64_t *base, uint64_t *size) {
    if (!loaded_image)
        return EFI_NOT_READY;
    // The length is in bytes without the terminator: 8 UTF-16 units are 16 bytes, less 2 leaves
    // 14.
    efi_status status = load_cmdline_files(loaded_image, initrd_option, sizeof initrd_option - 2,
                                           soft, hard, base, size);
    if (status == EFI_UNSUPPORTED)
        return EFI_NOT_READY;
    if (status == EFI_SUCCESS)
        stub_printk(STUB_LOG_INFO "Loaded initrd from command line option\n");
    return status;
}

} // namespace

// Only EFI_NOT_FOUND from the provider search leads to the command line; any other provider error
// is logged and returned, so a broken provider is not silently replaced by files. With noinitrd
// set, or with no initrd at all, it returns success and leaves *out unwritten.
extern "C" efi_status load_initrd(const void *loaded_image, uint64_t soft_limit,
                                  uint64_t hard_limit, vorna_efi_initrd **out) {
    if (stub_options.noinitrd)
        return EFI_SUCCESS;
    uint64_t base = 0, size = 0, pages = 0;
    void *path = const_cast<initrd_device_path *>(&initrd_path);
    void *protocol;
    efi_status status = find_provider(&path, &protocol);
    if (status == EFI_SUCCESS) {
        status = load_from_provider(protocol, path, hard_limit, &base, &size, &pages);
    } else if (status == EFI_NOT_FOUND) {
        status = load_from_command_line(loaded_image, soft_limit, hard_limit, &base, &size);
        if (status == EFI_NOT_READY)
            return EFI_SUCCESS;
        // Files have no separate probed size, so the loaded size also serves as the count for
        // freeing.
        pages = size;
    }
    if (status == EFI_SUCCESS)
        status = publish(base, size, pages, out);
    return status == EFI_SUCCESS ? EFI_SUCCESS : failed(status);
}
