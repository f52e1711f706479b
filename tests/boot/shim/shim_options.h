// The shim's own words on the command line ("shim.<name>[=value]"); they are
// taken out, and the rest is passed on as the kernel command line.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr unsigned SHIM_MAX_SETUP_DATA = 8;

struct shim_options {
    unsigned entry = 32;      // shim.entry=32|64
    uint32_t load = 0x100000; // shim.load=ADDR: protected-mode part's address
    bool la57 = false;        // shim.la57: 5-level tables when the CPU has LA57
    bool copy4k = false;      // shim.copy4k: record starts as the image's first 4 KiB
    bool vga = false;         // shim.vga: record says 80x25 colour text screen
    uint32_t setup_data[SHIM_MAX_SETUP_DATA]; // shim.setup_data=K1,K2,...: node kinds
    unsigned setup_data_count = 0;
    // shim.e820_ram=ADDR,SIZE: one more e820 RAM entry, as firmware reports
    // memory that is present at boot but hot-pluggable.
    uint64_t extra_ram_start = 0, extra_ram_size = 0;
    uint32_t core = 0;         // shim.core=PHYS: the module is an unpacked core payload (test mode)
    uint32_t voff = 0x1000000; // shim.voff=VOFF: its virtual offset
};

// Splits cmdline (skipping its first word, the shim's file name, when
// skip_first) into options and the rest, written NUL-terminated to out (at
// most out_size - 1 bytes). Returns null, or the word it cannot take.
const char *parse_shim_cmdline(const char *cmdline, bool skip_first, shim_options &opt, char *out,
                               size_t out_size);
