// Verification of a finished boot image file: PE headers and section table,
// boot-header constants and computed fields, entry offsets, the .compat
// record, the setup signature, the payload's place and sizes, kernel_info,
// the init_size conditions and the image CRC. Reads only the file.
#pragma once

#include "tools/elf64_reader.h"
#include "tools/tool_io.h"

#include <string>
#include <vector>

// One text per problem found; empty when the image is sound.
std::vector<std::string> check_boot_image(const byte_buffer &image);

// The image's own bytes: the file less its payload and less the padding
// whose length the payload decides, the gap from the payload's end up to the
// aligned start of the 64-bit code and the gap from the end of the read-only
// data up to the section-aligned start of ".data". What is left (the setup
// part, the entries, the code, the read-only data and the file's part of
// ".data") is the same for every payload. The protected-mode part the image
// was written from says where those gaps lie.
struct image_own_bytes {
    uint64_t file_size = 0;
    uint64_t payload_length = 0;
    uint64_t padding = 0; // the two gaps
    uint64_t bytes = 0;   // file_size - payload_length - padding
};

// "" and out filled, or why the image and its protected-mode part cannot be
// measured together.
std::string measure_own_bytes(const byte_buffer &image, const elf_named_file &pm,
                              image_own_bytes &out);

// A problem text when the own bytes exceed limit; empty otherwise.
std::string check_own_bytes(const image_own_bytes &own, uint64_t limit);
