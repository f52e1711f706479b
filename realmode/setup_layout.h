// Where the real-mode link put things: the setup code's own copy of the
// boot header and the end of its zeroed storage.
#pragma once

#include "boot/boot_params.h"

extern "C" {
// The header at offset 0x1f1 of the setup segment, as the loader filled it.
extern setup_header hdr;
// Offset of setup_end: the first byte past the setup's zeroed storage,
// where the heap starts.
uint16_t rm_setup_end(void);
}
