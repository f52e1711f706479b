// Seam for running the copied paging-switch trampoline: the image calls the
// copy; host tests record the call and play the processor's part.
#pragma once

#include <stdint.h>

extern "C" void call_paging_trampoline(uint64_t code, uint64_t top_table);
