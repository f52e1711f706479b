// The three relocation lists that follow the core in the payload, and their
// construction from a core linked with its relocation sections kept.
//
// Blob layout (s32 little-endian words, memory order): 0, the 64-bit list,
// 0, the inverse 32-bit list, 0, the 32-bit list. The loader reads it
// backwards from the end. Each entry is the low 32 bits of the link-time
// virtual address of a field to patch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core_layout.h"
#include "tools/elf64_reader.h"

struct reloc_lists {
    std::vector<uint32_t> abs64;     // add the offset change to a u64
    std::vector<uint32_t> inverse32; // subtract its low 32 bits from a u32
    std::vector<uint32_t> abs32;     // add its low 32 bits to a u32
};

// Collects the fields to patch from every relocation section that applies to
// an allocated section. "" on success, else the reason.
std::string collect_relocs(const elf_file &f, const core_layout &layout, reloc_lists &out);

std::vector<uint8_t> encode_reloc_lists(const reloc_lists &lists);

// Reads a blob back the way the loader does; fails unless it holds exactly
// the three terminated lists.
std::string decode_reloc_lists(const std::vector<uint8_t> &blob, reloc_lists &out);
