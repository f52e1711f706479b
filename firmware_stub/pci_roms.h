// PCI option ROMs for the kernel core, as setup_data nodes of kind 3.
#pragma once

#include "boot/boot_params.h"

// ROMs above this size are not copied.
constexpr uint64_t PCI_ROM_SIZE_MAX = 0x1000000;
// setup_data nodes walked to find the chain's tail; past this (or in a
// looping chain) the nodes go in at the chain's head instead, in order.
constexpr unsigned SETUP_CHAIN_WALK_LIMIT = 256;

// Appends one node per PCI device with a ROM image. Failures skip the device.
void collect_pci_roms(boot_params *bp);
