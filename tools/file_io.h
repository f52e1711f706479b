// Whole-file reading and all-or-nothing writing for the build tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using byte_buffer = std::vector<uint8_t>;

std::optional<byte_buffer> read_file(const std::string &path);

// Writes to a temporary file beside `path` and renames it into place, so a
// failure never leaves a partial file under the final name.
bool write_file_atomic(const std::string &path, const byte_buffer &bytes);
