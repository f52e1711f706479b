// The PCI I/O handle list, a handle's instance and 16-bit configuration
// reads, shared by the early DMA disable and the option-ROM copy.
#include "firmware_stub/pci_io.h"

#include "firmware_stub/efi_pci_io.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"

// Wraps the firmware calls for finding PCI I/O handles and reading their devices. The list is
// fetched in two passes, one for its size and one for its contents; each handle can then be turned
// into an instance, which the configuration read takes.
void *pci_io_handles(efi_uintn *count, pci_lookup_failure lookup) {
    const bool report = lookup == pci_lookup_failure::reported;
    efi_uintn size = 0;
    efi_status status =
        efi_bs_locate_handle(EFI_BY_PROTOCOL, &EFI_PCI_IO_PROTOCOL_GUID, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
        return nullptr;
    // With a zero size and no buffer, "too small" is the one answer that means handles exist and
    // size is now set.
    if (status != EFI_BUFFER_TOO_SMALL) {
        if (report)
            stub_printk(STUB_LOG_ERR "ERROR: Failed to locate PCI I/O handles'\n");
        return nullptr;
    }
    void *handles = nullptr;
    if (efi_bs_allocate_pool(EFI_LOADER_DATA, size, &handles) != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return nullptr;
    }
    if (efi_bs_locate_handle(EFI_BY_PROTOCOL, &EFI_PCI_IO_PROTOCOL_GUID, &size, handles) !=
        EFI_SUCCESS) {
        if (report)
            stub_printk(STUB_LOG_ERR "ERROR: Failed to locate PCI I/O handles'\n");
        // The block is released here because the caller receives null and has nothing to free.
        efi_bs_free_pool(handles);
        return nullptr;
    }
    *count = size / efi_handle_size();
    // The count comes from the size the second call left, not from the first estimate.
    return handles;
}

void *pci_io_of(efi_handle handle) {
    void *pci = nullptr;
    if (efi_bs_handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != EFI_SUCCESS)
        return nullptr;
    return pci;
}

efi_status pci_read16(void *pci, uint32_t offset, uint16_t *value) {
    return efi_call<efi_pci_io_t>(
        pci, [](const auto &t) { return t.pci.read; }, pci, EFI_PCI_IO_WIDTH_UINT16, offset,
        efi_uintn(1), static_cast<void *>(value));
}
