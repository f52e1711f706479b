// The file a module-side fuzz target works on: the input itself or, when
// its first byte selects a fixture, that fixture with the input's byte
// changes applied (offset low, offset high, value), which reaches far
// deeper into a reader than random bytes do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<uint8_t> read_fixture(const char *path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// base: the selected fixture, or null for a file of the input's own. The
// changes start at byte changes_at of the input.
inline std::vector<uint8_t> fuzz_file(const std::vector<uint8_t> *base, const uint8_t *data,
                                      size_t size, size_t changes_at) {
    if (!base || base->empty())
        return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> file = *base;
    for (size_t i = changes_at; i + 3 <= size; i += 3)
        file[(data[i] | data[i + 1] << 8) % file.size()] = data[i + 2];
    return file;
}
