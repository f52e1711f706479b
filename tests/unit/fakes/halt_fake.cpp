// Host side of the halt seam: halting throws, so the test carries on after the fatal path.
#include "tests/unit/fakes/halt_fake.h"

#include "base/halt.h"

static int halts;

int halt_fake_count() {
    return halts;
}
void halt_fake_reset() {
    halts = 0;
}

extern "C" void halt_forever(void) {
    ++halts;
    throw processor_halted{};
}
