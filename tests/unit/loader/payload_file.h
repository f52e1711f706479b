// The payload the build produced, read back for the tests and the benchmark:
// its bytes, the frame's length, the sizes the build recorded for the core
// (payload_info.h), and the loadable segments of the ELF file inside.
#pragma once

#include "loader/elf64.h"
#include "loader/payload.h"
#include "loader/unpack.h"
#include "payload_info.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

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

    // As the image describes its payload, with the frame at `frame`.
    payload_layout layout(const uint8_t *frame) const {
        return payload_layout{frame, PAYLOAD_LENGTH, PAYLOAD_DECOMPRESSED_SIZE, CORE_MEM_SIZE,
                              CORE_RELOC_BOUND};
    }
};

inline payload_file read_payload_file(const char *path) {
    payload_file p;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    p.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (p.bytes.size() != PAYLOAD_LENGTH)
        throw std::runtime_error("payload length differs from payload_info.h");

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
    }
    return p;
}
