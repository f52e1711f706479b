// CRC-32, reflected (least significant bit first), polynomial 0xedb88320.
#pragma once

#include "vorna/types.h"

extern "C" {
// Continues crc over len bytes; no inversion at either end.
u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
}
