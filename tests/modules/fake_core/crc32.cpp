// CRC-32 (reflected) and the bit-reversal table.
#include "fake_internal.h"

#include "vorna/bitrev.h"
#include "vorna/crc32.h"

// Computes the CRC bit by bit, lowest bit first, and supplies a table of bytes with their bits
// reversed. The CRC is neither inverted at the start nor at the end; the caller does that if
// needed and can pass a result back in to continue over more data.
extern "C" u32 crc32_le(u32 crc, const unsigned char *p, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        crc ^= p[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc;
}

namespace {

struct reversed_bytes {
    u8 v[256];
};

// Bit b moves to bit 7 - b: 1 becomes 0x80, and 6 becomes 0x40 | 0x20 = 0x60.
constexpr reversed_bytes make_table() {
    reversed_bytes t{};
    for (int i = 0; i < 256; ++i) {
        u8 r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r = static_cast<u8>(r | (0x80 >> b));
        t.v[i] = r;
    }
    return t;
}

constexpr reversed_bytes table = make_table();

} // namespace

// Spelled out element by element from the constexpr table.
#define E8(i)                                                                                      \
    table.v[i], table.v[i + 1], table.v[i + 2], table.v[i + 3], table.v[i + 4], table.v[i + 5],    \
        table.v[i + 6], table.v[i + 7]
#define E64(i)                                                                                     \
    E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
extern "C" const u8 byte_rev_table[256] = {E64(0), E64(64), E64(128), E64(192)};
