// Early PCI DMA disable: firmware drivers are detached from the devices off
// bus 0 (VGA controllers keep theirs), then every PCI-to-PCI bridge stops
// mastering the bus, so that no device writes memory between the exit from
// boot services and the kernel core's own PCI set-up.
#include "firmware_stub/efi_pci_io.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/pci_io.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_seams.h"

namespace {

efi_status pci_write16(void *pci, uint32_t offset, uint16_t *value) {
    return efi_call<efi_pci_io_t>(
        pci, [](const auto &t) { return t.pci.write; }, pci, EFI_PCI_IO_WIDTH_UINT16, offset,
        efi_uintn(1), static_cast<void *>(value));
}

void disconnect_off_bus0(efi_handle handle) {
    void *pci = pci_io_of(handle);
    if (!pci)
        return;
    efi_uintn segment = 0, bus = 0, device = 0, function = 0;
    if (efi_call<efi_pci_io_t>(
            pci, [](const auto &t) { return t.get_location; }, pci, &segment, &bus, &device,
            &function) != EFI_SUCCESS)
        return;
    if (bus == 0)
        return;
    uint16_t class_word = 0;
    if (pci_read16(pci, PCI_CLASS_DEVICE, &class_word) != EFI_SUCCESS)
        return;
    if (class_word == PCI_CLASS_DISPLAY_VGA)
        return;
    efi_bs_disconnect_controller(handle, nullptr, nullptr);
}

void stop_bridge_mastering(efi_handle handle) {
    void *pci = pci_io_of(handle);
    if (!pci)
        return;
    uint16_t class_word = 0;
    if (pci_read16(pci, PCI_CLASS_DEVICE, &class_word) != EFI_SUCCESS ||
        class_word != PCI_CLASS_BRIDGE_PCI)
        return;
    uint16_t command = 0;
    if (pci_read16(pci, PCI_COMMAND, &command) != EFI_SUCCESS || !(command & PCI_COMMAND_MASTER))
        return;
    command &= uint16_t(~PCI_COMMAND_MASTER);
    if (pci_write16(pci, PCI_COMMAND, &command) != EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

extern "C" void disable_bridge_busmaster(void) {
    efi_uintn count = 0;
    void *handles = pci_io_handles(&count, pci_lookup_failure::reported);
    if (!handles)
        return;
    for (efi_uintn i = 0; i < count; i++)
        disconnect_off_bus0(efi_handle_at(handles, i));
    for (efi_uintn i = 0; i < count; i++)
        stop_bridge_mastering(efi_handle_at(handles, i));
    efi_bs_free_pool(handles);
}
