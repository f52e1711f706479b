// Verification of a finished boot image file: PE headers and section table,
// boot-header constants and computed fields, entry offsets, the .compat
// record, the setup signature, the payload's place and sizes, kernel_info,
// the init_size conditions and the image CRC. Reads only the file.
#pragma once

#include "tools/tool_io.h"

#include <string>
#include <vector>

// One text per problem found; empty when the image is sound.
std::vector<std::string> check_boot_image(const byte_buffer &image);

// What the image carries beside its payload: the file less the payload's
// bytes (payload_length), the size trailer counted with the payload.
struct image_overhead {
    uint64_t file_size = 0;
    uint64_t payload_length = 0;
    uint64_t bytes = 0;
};

// The overhead of a file at least as large as the boot header's end.
image_overhead measure_overhead(const byte_buffer &image);

// A problem text when the overhead exceeds limit bytes; empty otherwise.
std::string check_overhead(const image_overhead &overhead, uint64_t limit);
