// Turns the image's payload into a runnable kernel core at an output address:
// zstd decompression into the output region, ELF load-segment placement and
// the relocation lists for a virtual offset other than the link-time one.
#pragma once

#include "boot/core_link.h"

#include <stddef.h>
#include <stdint.h>

// Receives the message text of a failure. The loader passes fatal_error, which
// never returns; the firmware stub passes a routine that prints and returns.
using error_callback = void (*)(const char *message);

extern "C" {
// Returns the entry's offset from output, or -1 after a decompression failure
// that on_error reported and returned from. Every other failure is fatal.
int64_t unpack_load_relocate(uint64_t output, uint64_t virtual_offset, error_callback on_error);

// 0 when `result` is no zstd error; otherwise reports it through on_error and
// returns -1.
int check_zstd_result(size_t result, error_callback on_error);
}

// The decompressed core in its output region.
struct core_buffer {
    uint8_t *base;        // the output address
    uint64_t data_length; // bytes the decoder produced
    uint64_t size;        // bytes from base on that belong to the region
};

// Moves each loadable segment to its place relative to base; returns e_entry.
uint64_t load_elf_segments(const core_buffer &core);

// Applies the three relocation lists at the end of the decompressed data for a
// virtual displacement `delta`; targets must lie within [base, base + bound].
void apply_relocations(const core_buffer &core, uint64_t bound, uint64_t delta);
