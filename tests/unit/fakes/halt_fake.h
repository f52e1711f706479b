// Host side of the halt seam: halting throws, so a test sees the fatal path
// end and carries on.
#pragma once

// Thrown by halt_forever(); halt_fake_count() tells how many were thrown.
struct processor_halted {};

int halt_fake_count();
void halt_fake_reset();
