// The loader's main routine on the boot-protocol road: sets up the console,
// chooses where the kernel core goes, unpacks and relocates it there and
// returns the address the start-up code jumps to.
#pragma once

#include "boot/boot_params.h"
#include "boot/core_link.h"

#include <stdint.h>

constexpr uint64_t EXTRACT_ALIGN = 0x200000;
// Addresses the loader's four-level identity map reaches.
constexpr uint64_t DESTINATION_ADDRESS_LIMIT = 1ull << 46;

extern "C" {
// Never returns on failure: every check ends in fatal_error.
uint64_t run_kernel_extraction(boot_params *bp, uint64_t output);
}

// Steps of the routine, each usable on its own.

// Whether "mem_encrypt=on" stands after "mem_encrypt=off" (or alone) on the
// command line of active_boot_params.
bool memory_encryption_requested();
// Console globals of the text screen described by `screen`.
void setup_text_screen(const screen_info &screen);
// After unpacking: "Spurious early NMIs ignored: N" when the NMI handler
// counted any, nothing otherwise.
void report_stray_nmis();
// The fatal message for a destination the core cannot go to, or null.
// heap_address is the run-time address of the boot heap in the moved image.
const char *destination_error(uint64_t output, uint64_t virtual_offset, uint64_t heap_address,
                              uint64_t needed);
