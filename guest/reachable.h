// Pages that the firmware names (the CC blob, the SNP CPUID page, the
// secrets page), read where nothing maps memory on demand: the 64-bit
// start-up code before the image moves has no page-fault handler yet, and
// the stub after leaving boot services has only the firmware's tables. An
// address there is usable only when the page tables live now map it at its
// own address; anything else would fault with no one to report it.
#pragma once

#include "base/phys_mem.h"

#include <stdint.h>

extern "C" {
// Pointer to the `len` bytes at physical address `addr` when they can be
// read there now: the range does not wrap, lies where an identity map can
// hold it (an address is its own virtual address, so below bit 47, or bit
// 56 with five levels: the lower canonical half), and every page of it is
// present in the tables that CR3 names. Otherwise nullptr.
// The tables are read at their own addresses too. `encryption_bit` is the
// bit that marks encrypted memory in their entries, a position from 32 to 51
// (it and the bits above it are not address bits), or CBIT_NONE. Any other
// position describes no tables a processor walks: then nothing is
// reachable, and no table is read.
const void *reachable_phys(uint64_t addr, uint64_t len, unsigned encryption_bit);
}

template <typename T>
inline const T *reachable_as(uint64_t addr, unsigned encryption_bit, uint64_t len = sizeof(T)) {
    return static_cast<const T *>(reachable_phys(addr, len, encryption_bit));
}
