// The payload the build produced, read back for the tests and the benchmark:
// its bytes, the frame's length, and what the ELF file inside says about the
// kernel core.
#pragma once

#include "loader/elf64.h"
#include "loader/payload.h"
#include "loader/unpack.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

struct payload_file {
    std::vector<uint8_t> bytes;    // frame and size trailer
    size_t frame_length = 0;       // without the trailer
    std::vector<uint8_t> unpacked; // the decompressed data
    std::vector<elf64_phdr> loads; // its loadable segments
    uint64_t entry = 0;
    uint64_t memory_size = 0;    // from 16 MiB to the end of the last segment
    uint64_t file_image_end = 0; // from 16 MiB to the end of the last file bytes

    payload_layout layout(const uint8_t *frame) const {
        return payload_layout{frame, static_cast<uint32_t>(bytes.size()),
                              static_cast<uint32_t>(unpacked.size()), memory_size, file_image_end};
    }
};

inline payload_file read_payload_file(const char *path) {
    payload_file p;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    p.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (p.bytes.size() < 8)
        throw std::runtime_error("payload too short");

    uint32_t size;
    std::memcpy(&size, p.bytes.data() + p.bytes.size() - 4, 4);
    p.frame_length = ZSTD_findFrameCompressedSize(p.bytes.data(), p.bytes.size());
    p.unpacked.resize(size);
    size_t n = ZSTD_decompress(p.unpacked.data(), size, p.bytes.data(), p.frame_length);
    if (ZSTD_isError(n) || n != size)
        throw std::runtime_error("payload does not decompress to its recorded size");

    elf64_header eh;
    std::memcpy(&eh, p.unpacked.data(), sizeof eh);
    p.entry = eh.e_entry;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        elf64_phdr ph;
        std::memcpy(&ph, p.unpacked.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD)
            continue;
        p.loads.push_back(ph);
        p.memory_size = std::max(p.memory_size, ph.p_paddr + ph.p_memsz - KERNEL_LINK_PHYS);
        p.file_image_end = std::max(p.file_image_end, ph.p_paddr + ph.p_filesz - KERNEL_LINK_PHYS);
    }
    return p;
}
