// Seam for the stub's last step: the jump into the kernel core. The image
// links kernel_handover_native.cpp; host tests link a fake that unwinds
// back into the test with what would have been handed over.
#pragma once

#include <stdint.h>

struct boot_params;

extern "C" [[noreturn]] void enter_kernel_core(uint64_t entry, boot_params *bp);
