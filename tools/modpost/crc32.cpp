// CRC-32 (IEEE) of symbol prototypes, the version checksums.
#include "tools/modpost/crc32.h"

uint32_t crc32_ieee(const void *data, size_t len) {
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
