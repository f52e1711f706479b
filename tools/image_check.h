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
