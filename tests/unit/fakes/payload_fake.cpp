// Host side of the payload seam: the frame and recorded sizes the test set.
#include "tests/unit/fakes/payload_fake.h"

static payload_layout layout;

void payload_fake_set(const payload_layout &l) {
    layout = l;
}
void payload_fake_reset() {
    layout = payload_layout{};
}

payload_layout image_payload(void) {
    return layout;
}
