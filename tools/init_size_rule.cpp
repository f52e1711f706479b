// Works out the header's init_size: the memory the loader claims from the output address.
#include "tools/init_size_rule.h"

#include <algorithm>

namespace {

// Solves the size conditions for the smallest init_size, and separately tests a given init_size
// against them. Both work on unsigned 64-bit values, so a difference that could fall below zero is
// floored here or guarded by an earlier return; a wrapped result would look like a huge size.
uint64_t sub_floor(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

} // namespace

uint64_t compute_init_size(const init_size_inputs &in) {
    // Both ends are offsets within the image; the conditions are rearranged so that image_size
    // moves to the other side.
    uint64_t payload_end = in.payload_offset + in.payload_length;
    uint64_t frame_end = payload_end - PAYLOAD_TRAILER_SIZE;
    uint64_t need = std::max(in.core_mem_size, in.image_size);
    // With 0x5000 decompressed bytes, an image of 0x2000 and a payload end of 0x1800, this needs
    // 0x5800.
    need = std::max(need, sub_floor(in.decompressed_size + in.image_size, payload_end));
    need = std::max(
        need, sub_floor(in.decompressed_size + in.decompression_margin + in.image_size, frame_end));
    need = std::max(need, sub_floor(in.core_reloc_bound + 8 + in.image_size, payload_end));
    // Rounds up, which works because the alignment is a power of two: 0x5801 becomes 0x6000, and
    // 0x6000 stays.
    return (need + INIT_SIZE_ALIGN - 1) & ~(INIT_SIZE_ALIGN - 1);
}

std::vector<std::string> check_init_size(const init_size_inputs &in, uint64_t init_size) {
    std::vector<std::string> errors;
    if (init_size % INIT_SIZE_ALIGN != 0)
        errors.push_back("init_size is not a multiple of 4 KiB");
    if (init_size < in.core_mem_size)
        errors.push_back("init_size is below the kernel core's memory size");
    // Returns at once, since the subtraction below would wrap.
    if (init_size < in.image_size) {
        errors.push_back("init_size is smaller than the image");
        return errors;
    }
    // Offset of the moved image from the output address.
    uint64_t moved = init_size - in.image_size;
    uint64_t payload_end = moved + in.payload_offset + in.payload_length;
    uint64_t frame_end = payload_end - PAYLOAD_TRAILER_SIZE;
    if (in.decompressed_size > payload_end)
        errors.push_back("decompressed data would overrun the code after the payload");
    if (in.decompressed_size + in.decompression_margin > frame_end)
        errors.push_back("decompression output would overtake unread payload bytes");
    if (in.core_reloc_bound + 8 > payload_end)
        errors.push_back("placed kernel core would overwrite the running loader");
    return errors;
}
