// Bit reversal through the core's byte table.
#pragma once

#include "vorna/types.h"

extern "C" {
// Wider reversals reverse each half and swap the two, so bitrev16 turns 0x0001 into 0x8000.
extern const u8 byte_rev_table[256];
}

static inline u8 bitrev8(u8 byte) {
    return byte_rev_table[byte];
}
static inline u16 bitrev16(u16 x) {
    return (u16)((bitrev8((u8)(x & 0xff)) << 8) | bitrev8((u8)(x >> 8)));
}
static inline u32 bitrev32(u32 x) {
    return ((u32)bitrev16((u16)(x & 0xffff)) << 16) | bitrev16((u16)(x >> 16));
}
