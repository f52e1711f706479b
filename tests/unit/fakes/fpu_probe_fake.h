// Host side of the FPU probe: the words FNINIT would leave, or none stored
// at all (no FPU) when `present` is false.
#pragma once

#include "base/fpu_probe.h"

struct fpu_fake_state {
    bool present = true;
    uint16_t status = 0x0000;
    uint16_t control = 0x037f;
    int probes = 0;
};

fpu_fake_state &fpu_fake();
void fpu_fake_reset();
