/*
 * Resolves physical ranges against one region held in three globals.
 */
#include "tests/fuzz/phys_mem_fuzz.h"

namespace {
uint64_t region_addr;
unsigned char *region_mem;
size_t region_len;
} // namespace

void phys_fuzz_map(uint64_t addr, void *mem, size_t len) {
    region_addr = addr;
    region_mem = static_cast<unsigned char *>(mem);
    region_len = len;
}

extern "C" void *phys_ptr(uint64_t addr, uint64_t len) {
    uint64_t off = addr - region_addr;
    // Comparing len with region_len - off, instead of off + len with region_len, keeps a huge len
    // from wrapping past the check.
    if (!region_mem || addr < region_addr || off > region_len || len > region_len - off)
        return nullptr;
    return region_mem + off;
}
