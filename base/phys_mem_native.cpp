// Native side of the physical-memory seam (base/phys_mem.h): identity-mapped addresses.
#include "base/phys_mem.h"

extern "C" void *phys_ptr(uint64_t addr, uint64_t) {
    return reinterpret_cast<void *>(addr);
}
