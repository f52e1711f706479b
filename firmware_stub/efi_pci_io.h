// EFI_PCI_IO_PROTOCOL in both forms, and the configuration-space words the
// stub reads through it.
#pragma once

#include "firmware_stub/efi_tables.h"

// Lays out the firmware's PCI I/O record so that a device's configuration space can be read and
// written through it. The access pair is nested by value in the larger record, and the form
// parameter makes each function or pointer slot 8 or 4 bytes wide. A call passes a width code, a
// byte offset such as the PCI_ constants, and a count of units rather than bytes.
template <typename F> struct efi_pci_io_access_t {
    efi_fn<F,
           efi_status(void *self, uint32_t width, uint32_t offset, efi_uintn count, void *buffer)>
        read;
    efi_fn<F,
           efi_status(void *self, uint32_t width, uint32_t offset, efi_uintn count, void *buffer)>
        write;
};

template <typename F> struct efi_pci_io_t {
    efi_unused<F> poll_mem;
    efi_unused<F> poll_io;
    efi_unused<F> mem_read;
    efi_unused<F> mem_write;
    efi_unused<F> io_read;
    efi_unused<F> io_write;
    // Embedded, not pointed to, so it fills two slots: from 0x30, copy_mem lands at 0x40 in the
    // 64-bit form.
    efi_pci_io_access_t<F> pci;
    efi_unused<F> copy_mem;
    efi_unused<F> map;
    efi_unused<F> unmap;
    efi_unused<F> allocate_buffer;
    efi_unused<F> free_buffer;
    efi_unused<F> flush;
    efi_fn<F, efi_status(void *self, efi_uintn *segment, efi_uintn *bus, efi_uintn *device,
                         efi_uintn *function)>
        get_location;
    efi_unused<F> attributes;
    efi_unused<F> get_bar_attributes;
    efi_unused<F> set_bar_attributes;
    uint64_t rom_size;
    efi_ptr<F, void> rom_image;
};
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form64>, pci) == 0x30);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form64>, get_location) == 0x70);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form64>, rom_size) == 0x90);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form64>, rom_image) == 0x98);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form32>, pci) == 0x18);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form32>, get_location) == 0x38);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form32>, rom_size) == 0x48);
static_assert(__builtin_offsetof(efi_pci_io_t<efi_form32>, rom_image) == 0x50);

constexpr uint32_t EFI_PCI_IO_WIDTH_UINT16 = 1;

constexpr uint32_t PCI_VENDOR_ID = 0x00;
constexpr uint32_t PCI_DEVICE_ID = 0x02;
constexpr uint32_t PCI_COMMAND = 0x04;
// A 16-bit read here gives the base class in the high byte and the subclass in the low one: 0x0604
// is class 6, subclass 4.
constexpr uint32_t PCI_CLASS_DEVICE = 0x0a;
constexpr uint16_t PCI_COMMAND_MASTER = 1u << 2;
constexpr uint16_t PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_BRIDGE_PCI = 0x0604;
