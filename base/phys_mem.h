// Seam for reading and writing physical memory by address. In the image the
// loader runs on an identity mapping, so an address is a pointer; host tests
// register fixture buffers at chosen physical addresses instead
// (tests/unit/fakes/phys_mem_fake.cpp).
#pragma once

#include <stdint.h>

extern "C" {
// Pointer to `len` bytes at physical address `addr`, or nullptr when the host
// fake has no buffer covering the whole range. The native form never fails.
void *phys_ptr(uint64_t addr, uint64_t len);
}

template <typename T> inline T *phys_as(uint64_t addr, uint64_t len = sizeof(T)) {
    return static_cast<T *>(phys_ptr(addr, len));
}
