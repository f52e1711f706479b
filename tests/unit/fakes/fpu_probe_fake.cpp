// Host side of the FPU probe: hands back the words the test set.
#include "tests/unit/fakes/fpu_probe_fake.h"

static fpu_fake_state state;

fpu_fake_state &fpu_fake() {
    return state;
}
void fpu_fake_reset() {
    state = fpu_fake_state{};
}

extern "C" void fpu_init_and_store(uint16_t *status, uint16_t *control) {
    ++state.probes;
    if (!state.present)
        return;
    *status = state.status;
    *control = state.control;
}
