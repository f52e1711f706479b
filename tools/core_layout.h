// What the loader needs to know about a kernel core ELF, with the checks
// that make its in-place placement and relocation sound.
#pragma once

#include <cstdint>
#include <string>

#include "boot/core_link.h"
#include "tools/elf64_reader.h"

// The core's link address and kernel mapping (CORE_LINK_PHYS,
// CORE_KERNEL_MAP) are the loader's relocation step's assumptions.
constexpr uint64_t CORE_SEGMENT_ALIGN = 0x200000;

struct core_layout {
    uint64_t mem_size;     // first byte to the end of the last zero-initialised byte
    uint64_t reloc_bound;  // first byte to the end of the last file-backed byte
    uint64_t text_size;    // first byte to the end of the last executable segment, page-rounded
    uint64_t entry_offset; // e_entry - CORE_LINK_PHYS
    uint64_t file_end;     // bytes of the file the loader needs (headers and segment data)
};

// Checks that f is an x86-64 executable linked with its relocation sections
// whose loadable segments the loader can place in place (lowest at 16 MiB,
// 2 MiB alignment, kernel mapping, no upward move, in file order, no two on
// the same memory) and whose entry lies in executable file bytes, and fills
// out. "" on success, else the reason.
std::string analyse_core(const elf_file &f, core_layout &out);
