// What the build tools need to know about the payload's zstd frame, asked
// of the host zstd library (the same version that the image links).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct payload_frame_info {
    uint64_t frame_length = 0;         // compressed size of the first frame
    uint64_t decompression_margin = 0; // in-place margin for that frame
};

// False (with `error`) when the bytes do not start with a complete frame.
bool inspect_payload_frame(const uint8_t *payload, size_t length, payload_frame_info &out,
                           std::string &error);
