// Physical memory for the fuzz targets: one fixture region, resolved with
// plain arithmetic because a full scan window means 64 Ki reads per lookup.
#pragma once

#include "base/phys_mem.h"

#include <cstddef>

// Maps `len` bytes at physical `addr` to `mem`, replacing any earlier region.
void phys_fuzz_map(uint64_t addr, void *mem, size_t len);
