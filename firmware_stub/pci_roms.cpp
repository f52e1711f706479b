// PCI option ROMs copied into setup_data nodes of kind 3 for the kernel
// core.
#include "firmware_stub/pci_roms.h"

#include "base/setup_data_chain.h"
#include "firmware_stub/efi_pci_io.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/pci_io.h"
#include "firmware_stub/printk.h"

namespace {

// Walks the PCI I/O handles and turns each usable ROM image into a pool node linked at the end of
// the boot record's setup_data chain. A node is filled completely before it is linked, so a device
// that fails halfway is freed and leaves the chain untouched. Linked nodes stay allocated for the
// kernel core, while the handle list is freed at the end.
uint64_t rom_size(const void *pci) {
    return efi_field<efi_pci_io_t>(pci, [](const auto &t) { return t.rom_size; });
}

const void *rom_image(const void *pci) {
    return reinterpret_cast<const void *>(
        uint64_t(efi_field<efi_pci_io_t>(pci, [](const auto &t) { return t.rom_image; })));
}

// A filled node for the device, or null.
pci_setup_rom *rom_node(efi_handle handle) {
    void *pci = pci_io_of(handle);
    if (!pci)
        return nullptr;
    const uint64_t size = rom_size(pci);
    const void *image = rom_image(pci);
    // The upper limit also keeps the allocation size from wrapping and the node length within its
    // 32-bit field.
    if (!image || size == 0 || size > PCI_ROM_SIZE_MAX)
        return nullptr;
    void *block = nullptr;
    if (efi_bs_allocate_pool(EFI_LOADER_DATA, size + sizeof(pci_setup_rom), &block) !=
        EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to allocate memory for 'rom'\n");
        return nullptr;
    }
    auto *rom = static_cast<pci_setup_rom *>(block);
    // Clears just the fixed part; the ROM bytes behind it are written last, once every device read
    // has succeeded.
    __builtin_memset(rom, 0, sizeof *rom);
    rom->type = SETUP_DATA_PCI_ROM;
    // The chain's length field excludes the generic setup_data header, so it counts the
    // PCI-specific fields plus the image.
    rom->len = uint32_t(size + sizeof *rom - sizeof(setup_data));
    rom->pcilen = size;
    uint16_t vendor = 0, devid = 0;
    if (pci_read16(pci, PCI_VENDOR_ID, &vendor) != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to read rom->vendor\n");
        efi_bs_free_pool(rom);
        return nullptr;
    }
    rom->vendor = vendor;
    if (pci_read16(pci, PCI_DEVICE_ID, &devid) != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to read rom->devid\n");
        efi_bs_free_pool(rom);
        return nullptr;
    }
    rom->devid = devid;
    // With 32-bit firmware each value receives 4 bytes; the call clears the
    // upper halves first.
    efi_uintn segment = 0, bus = 0, device = 0, function = 0;
    if (efi_call<efi_pci_io_t>(
            pci, [](const auto &t) { return t.get_location; }, pci, &segment, &bus, &device,
            &function) != EFI_SUCCESS) {
        efi_bs_free_pool(rom);
        return nullptr;
    }
    rom->segment = segment;
    rom->bus = bus;
    rom->device = device;
    rom->function = function;
    __builtin_memcpy(rom->romdata, image, size);
    return rom;
}

} // namespace

void collect_pci_roms(boot_params *bp) {
    efi_uintn count = 0;
    void *handles = pci_io_handles(&count, pci_lookup_failure::silent);
    if (!handles)
        return;
    // The tail is looked up once; moving prev along after each link keeps the nodes in handle
    // order without walking the chain again.
    setup_data *prev = setup_data_tail(bp);
    for (efi_uintn i = 0; i < count; i++) {
        pci_setup_rom *rom = rom_node(efi_handle_at(handles, i));
        // A skipped device leaves prev on the last linked node.
        if (!rom)
            continue;
        auto *node = reinterpret_cast<setup_data *>(rom);
        setup_data_link_after(bp, prev, node);
        prev = node;
    }
    efi_bs_free_pool(handles);
}
