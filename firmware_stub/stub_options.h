// Options of the kernel command line that steer the stub itself.
#pragma once

#include <stdint.h>

#include "base/efi_types.h"
#include "base/stub_hooks.h"

struct stub_options_record {
    int32_t mem_encrypt; // 1 "on", -1 "off", 0 not given
    bool nokaslr;
    bool nochunk;
    bool disable_early_pci_dma;
    bool nosoftreserve;
    bool noinitrd;
    bool no5lvl;
};

extern "C" {
extern stub_options_record stub_options;

// Reads the options from the command line (null: none). EFI_SUCCESS, or the
// status of AllocatePool for its working copy.
efi_status parse_stub_options(const char *cmdline);
}
