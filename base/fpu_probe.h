// Seam for the x87 presence probe: FNINIT, then the status and control words
// stored to memory. A missing FPU stores nothing, so the caller presets both
// slots. The image links fpu_probe_native.cpp; host tests link a fake
// (tests/unit/fakes/fpu_probe_fake.cpp).
#pragma once

#include <stdint.h>

extern "C" void fpu_init_and_store(uint16_t *status, uint16_t *control);
