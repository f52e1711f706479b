// Seam for the payload the image carries: where its zstd frame lies in the
// running image and what the build recorded about it and about the kernel
// core inside. The image links payload_native.cpp; host tests link a
// settable fake (tests/unit/fakes/payload_fake.cpp).
#pragma once

#include <stdint.h>

struct payload_layout {
    const uint8_t *frame;       // first byte of the zstd frame
    uint32_t length;            // payload bytes, the 4-byte size trailer included
    uint32_t decompressed_size; // 0 when the build recorded none
    uint64_t core_memory_size;  // core's first byte to the end of its zero-initialised data
    uint64_t reloc_bound;       // core's first byte to the start of its zero-initialised data
};

payload_layout image_payload(void);
