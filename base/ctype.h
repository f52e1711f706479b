// Character classes of ISO 8859-1 (Latin-1), one byte of class bits per
// character code. Shared by the loader and the firmware stub, which parse the
// command line before any locale exists.
#pragma once

#include <stdint.h>

enum : uint8_t {
    CTYPE_UPPER = 0x01,
    CTYPE_LOWER = 0x02,
    CTYPE_DIGIT = 0x04,
    CTYPE_CNTRL = 0x08,
    CTYPE_PUNCT = 0x10,
    CTYPE_SPACE = 0x20,
    CTYPE_XDIGIT = 0x40, // set on the letters a-f and A-F only, not on the digits
    CTYPE_HARDSPACE = 0x80,
};

extern "C" {
extern const uint8_t ctype_table[256];
}

inline bool ctype_is_space(char c) {
    return ctype_table[static_cast<uint8_t>(c)] & CTYPE_SPACE;
}
