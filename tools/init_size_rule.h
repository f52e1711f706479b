// How much memory the loader claims from the output address (the header's
// init_size). The moved image occupies the top `image_size` bytes of
// [output, output + init_size); its payload starts `payload_offset` into it,
// and the core is decompressed from output upward over it. The rule takes
// the smallest page multiple that satisfies all of:
//   1. init_size >= core_mem_size;
//   2. the decompressed data ends at or below the payload's end, and so
//      below the first code byte after it:
//        decompressed_size <= init_size - image_size + payload_offset + payload_length;
//   3. in-place decompression is safe: the frame ends at least the library's
//      decompression margin (for this frame) past the decompressed data:
//        init_size - image_size + payload_offset + frame_length
//            >= decompressed_size + decompression_margin;
//   4. the placed core's initialised part (relocation targets included) ends
//      below the running loader code as well:
//        core_reloc_bound + 8 <= init_size - image_size + payload_offset + payload_length.
// Condition 3 alone implies 2; 2 is checked anyway so that a margin of 0
// cannot hide it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct init_size_inputs {
    uint64_t image_size;        // protected-mode start to image end
    uint64_t payload_offset;    // payload start - protected-mode start
    uint64_t payload_length;    // frame and its 4-byte size trailer
    uint64_t decompressed_size; // second word of payload_sizes
    uint64_t core_mem_size;
    uint64_t core_reloc_bound;
    uint64_t decompression_margin;
};

constexpr uint64_t INIT_SIZE_ALIGN = 0x1000;
constexpr uint64_t PAYLOAD_TRAILER_SIZE = 4;

uint64_t compute_init_size(const init_size_inputs &in);

// One text per violated condition; empty when `init_size` is sound.
std::vector<std::string> check_init_size(const init_size_inputs &in, uint64_t init_size);
