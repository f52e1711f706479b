// Fake PCI devices behind EFI_PCI_IO_PROTOCOL: configuration space, location, option ROM and
// scripted failures.
#include "fake_pci.h"

#include <algorithm>
#include <cstring>

namespace {

// Answers PCI configuration accesses and DisconnectController calls from in-memory fakes. A
// device's constructor puts the callbacks into its protocol table, and each callback casts the
// interface pointer back to the device, so scripted statuses set by a test take effect on the next
// call. DisconnectController receives no self pointer, so it finds its recorder through this
// pointer, which fake_disconnect sets on construction and clears on destruction. The recorder must
// therefore be alive whenever the service is called.
fake_disconnect *active_disconnect;

fake_pci_device &dev(void *self) {
    return *static_cast<fake_pci_device *>(self);
}

// Matches the exact offset: an entry of 4 leaves a read at offset 6 working.
bool fails(const fake_pci_device &d, uint32_t offset) {
    return std::find(d.read_fails.begin(), d.read_fails.end(), offset) != d.read_fails.end();
}

EFIAPI efi_status pci_read(void *self, uint32_t width, uint32_t offset, efi_uintn count,
                           void *buffer) {
    auto &d = dev(self);
    // Accepts one 16-bit access within the 256 bytes: offset 254 passes because 254 + 2 is 256,
    // and 255 does not.
    if (width != EFI_PCI_IO_WIDTH_UINT16 || count != 1 || offset + 2 > sizeof d.config)
        return EFI_INVALID_PARAMETER;
    if (fails(d, offset))
        return EFI_UNSUPPORTED;
    std::memcpy(buffer, d.config + offset, 2);
    return EFI_SUCCESS;
}

EFIAPI efi_status pci_write(void *self, uint32_t width, uint32_t offset, efi_uintn count,
                            void *buffer) {
    auto &d = dev(self);
    if (width != EFI_PCI_IO_WIDTH_UINT16 || count != 1 || offset + 2 > sizeof d.config)
        return EFI_INVALID_PARAMETER;
    uint16_t value;
    std::memcpy(&value, buffer, 2);
    // Logged before the scripted status is looked at, so a failed write shows up in writes while
    // config keeps its old value.
    d.writes.push_back({offset, value});
    if (d.write_status != EFI_SUCCESS)
        return d.write_status;
    d.set_word(offset, value);
    return EFI_SUCCESS;
}

EFIAPI efi_status pci_get_location(void *self, efi_uintn *segment, efi_uintn *bus,
                                   efi_uintn *device, efi_uintn *function) {
    auto &d = dev(self);
    if (d.location_status != EFI_SUCCESS)
        return d.location_status;
    *segment = d.segment;
    *bus = d.bus;
    *device = d.device;
    *function = d.function;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_disconnect_controller(efi_handle controller, efi_handle driver,
                                             efi_handle child) {
    active_disconnect->disconnected.push_back(controller);
    // Once set, the flag stays set for the recorder's lifetime, whatever later calls pass.
    if (driver || child)
        active_disconnect->extra_arguments = true;
    return EFI_SUCCESS;
}

} // namespace

fake_pci_device::fake_pci_device(uint16_t class_word, uint64_t bus_number, uint16_t command)
    : bus(bus_number) {
    protocol.pci.read = pci_read;
    protocol.pci.write = pci_write;
    protocol.get_location = pci_get_location;
    // set_word goes straight to config, so these initial values leave writes empty.
    set_word(PCI_CLASS_DEVICE, class_word);
    set_word(PCI_COMMAND, command);
}

uint16_t fake_pci_device::word(uint32_t offset) const {
    uint16_t v;
    // memcpy lets the offset be odd; the caller keeps offset + 2 within config.
    std::memcpy(&v, config + offset, 2);
    return v;
}

void fake_pci_device::set_word(uint32_t offset, uint16_t value) {
    std::memcpy(config + offset, &value, 2);
}

fake_disconnect::fake_disconnect(fake_firmware &fw) {
    active_disconnect = this;
    fw.bs.disconnect_controller = fake_disconnect_controller;
}

fake_disconnect::~fake_disconnect() {
    active_disconnect = nullptr;
}
