// Whether the region that the start-up code claims from the output address
// is RAM by the record's e820 table. The start-up code moves the image to
// the region's top and builds its page tables there before anything can
// print, so memory that is not there ends in a silent reset: the setup code,
// both start-up entries and the main extraction ask first. The one source
// builds for each of them (16-bit, 32-bit, 64-bit) and for the host tests.
#pragma once

#include "boot/boot_params.h"
#include "boot/core_link.h"

#include <stdint.h>

// What both messages of a refusal say, with the region's first and last
// MiB (output_region_mib).
#define OUTPUT_REGION_NOT_RAM "Not enough memory: the kernel needs RAM from %u MiB to %u MiB"

// The output address of an image whose protected-mode part lies at load:
// load rounded up to alignment (a power of two), at least CORE_LINK_PHYS.
inline uint64_t output_for_load(uint64_t load, uint32_t alignment) {
    const uint64_t output = (load + alignment - 1) & ~uint64_t(alignment - 1);
    return output < CORE_LINK_PHYS ? CORE_LINK_PHYS : output;
}

extern "C" {
// True when RAM entries of bp's e820 table, in any order and however split,
// together cover [output, output + init_size); also true for a record
// without a table, which cannot tell.
bool output_region_is_ram(const boot_params *bp, uint64_t output);
}

// The region's bounds in MiB for the message: its start rounded down, its
// end rounded up.
struct output_region_mib {
    uint32_t first;
    uint32_t end;
};
inline output_region_mib output_region_in_mib(const boot_params *bp, uint64_t output) {
    const uint64_t end = output + bp->hdr.init_size;
    return {uint32_t(output >> 20), uint32_t((end + 0xfffff) >> 20)};
}
