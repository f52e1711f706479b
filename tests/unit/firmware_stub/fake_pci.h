// Fake PCI devices behind EFI_PCI_IO_PROTOCOL: a configuration space, a
// location and an option ROM each, with scripted failures; and the
// DisconnectController service, which records the handles it is given.
// Handles carrying the devices come from fake_graphics.
#pragma once

#include "fake_firmware.h"
#include "firmware_stub/efi_pci_io.h"

#include <vector>

struct fake_pci_device {
    efi_pci_io_t<efi_form64> protocol{}; // first: the interface pointer is this
    uint8_t config[256] = {};
    uint64_t segment = 0, bus = 0, device = 0, function = 0;
    efi_status location_status = EFI_SUCCESS;
    std::vector<uint32_t> read_fails; // configuration offsets whose Read fails
    efi_status write_status = EFI_SUCCESS;
    struct write {
        uint32_t offset;
        uint16_t value;
    };
    std::vector<write> writes;

    fake_pci_device(uint16_t class_word, uint64_t bus, uint16_t command = 0);
    fake_pci_device(const fake_pci_device &) = delete;
    fake_pci_device &operator=(const fake_pci_device &) = delete;
    uint16_t word(uint32_t offset) const;
    void set_word(uint32_t offset, uint16_t value);
};

struct fake_disconnect {
    std::vector<efi_handle> disconnected;
    bool extra_arguments = false; // a driver or child handle was passed
    explicit fake_disconnect(fake_firmware &fw);
    ~fake_disconnect();
    fake_disconnect(const fake_disconnect &) = delete;
    fake_disconnect &operator=(const fake_disconnect &) = delete;
};
