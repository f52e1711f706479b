// CRC-32 (reflected, polynomial 0xedb88320, inverted in and out), used for
// the version checksums of exported symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

uint32_t crc32_ieee(const void *data, size_t len);

inline uint32_t crc32_ieee(std::string_view text) {
    return crc32_ieee(text.data(), text.size());
}
