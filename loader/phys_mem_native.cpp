// Native side of the physical-memory seam (loader/phys_mem.h): identity-mapped addresses.
#include "loader/phys_mem.h"

extern "C" void *phys_ptr(uint64_t addr, uint64_t) {
    return reinterpret_cast<void *>(addr);
}
