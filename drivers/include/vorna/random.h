// Random bytes from the core's generator.
#pragma once

#include "vorna/types.h"

extern "C" {
void get_random_bytes(void *buf, size_t len);
}
