// The payload: the stripped core and its relocation lists as one zstd frame
// (content checksum, no content size), followed by the decompressed size as
// a u32 little-endian trailer; plus the generated header of sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core_layout.h"
#include "tools/elf64_reader.h"

struct payload_result {
    std::vector<uint8_t> unpacked; // stripped core followed by the lists
    std::vector<uint8_t> payload;  // frame and trailer
    std::string info_header;       // text of payload_info.h
};

// The loadable image of the core: its headers and segment bytes, without
// section headers or anything after the last segment.
std::vector<uint8_t> strip_core(const elf_file &f, const core_layout &layout);

std::string build_payload(const elf_file &core, const std::vector<uint8_t> &lists_blob,
                          payload_result &out);
