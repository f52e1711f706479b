// PCI option ROMs for the kernel core, as setup_data nodes of kind 3.
#pragma once

#include "boot/boot_params.h"

// ROMs above this size are not copied.
constexpr uint64_t PCI_ROM_SIZE_MAX = 0x1000000;

// Appends one node per PCI device with a ROM image. Failures skip the device.
void collect_pci_roms(boot_params *bp);
