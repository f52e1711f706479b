// What the loader needs to know about a kernel core ELF, with the checks
// that make its in-place placement and relocation sound.
#pragma once

#include <cstdint>
#include <string>

#include "tools/elf64_reader.h"

// Link-time physical start of the core and the virtual address of physical 0
// in the kernel mapping; the loader's relocation step assumes both.
constexpr uint64_t CORE_LINK_PHYS = 0x1000000;
constexpr uint64_t CORE_KERNEL_MAP = 0xffffffff80000000ull;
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
