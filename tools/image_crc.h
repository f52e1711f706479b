// The image checksum in the last 4 bytes of the boot image: the CRC-32
// register (reflected polynomial 0xedb88320, initial value 0xffffffff) over
// all preceding bytes, stored without the final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard CRC-32 (with the final inversion).
uint32_t crc32_standard(const uint8_t *data, size_t len);

inline uint32_t image_crc_value(const uint8_t *data, size_t len) {
    return ~crc32_standard(data, len);
}
