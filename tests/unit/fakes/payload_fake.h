// Host side of the payload seam: the test says where the frame lies and what
// the build would have recorded.
#pragma once

#include "loader/payload.h"

void payload_fake_set(const payload_layout &layout);
void payload_fake_reset();
