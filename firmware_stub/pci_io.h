// The PCI I/O protocol as the stub's two PCI steps (the early DMA disable
// and the option-ROM copy) reach it: the list of handles that carry it, a
// handle's instance and 16-bit configuration reads.
#pragma once

#include "base/efi_types.h"

// Whether a failed LocateHandle call is reported on the console.
enum class pci_lookup_failure { reported, silent };

// The handles that carry EFI_PCI_IO_PROTOCOL, in a pool block the caller
// frees, and their number in *count; null when there is none or a step
// failed. A failed allocation is always reported.
void *pci_io_handles(efi_uintn *count, pci_lookup_failure lookup);

// The handle's PCI I/O instance, or null.
void *pci_io_of(efi_handle handle);

efi_status pci_read16(void *pci, uint32_t offset, uint16_t *value);
