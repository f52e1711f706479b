// Fixture physical memory for host tests: buffers registered at physical
// addresses; phys_ptr() resolves only ranges that one buffer covers whole.
#pragma once

#include "base/phys_mem.h"

#include <cstddef>
#include <vector>

// Maps `len` bytes at physical `addr` to `mem` (the caller keeps it alive).
void phys_fake_map(uint64_t addr, void *mem, size_t len);
// Allocates zeroed fixture memory at `addr` and returns it.
unsigned char *phys_fake_alloc(uint64_t addr, size_t len);
void phys_fake_reset();
