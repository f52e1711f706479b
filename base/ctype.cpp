// The Latin-1 character-class table.
#include "base/ctype.h"

namespace {

constexpr uint8_t classify(unsigned c) {
    if (c <= 0x08)
        return CTYPE_CNTRL;
    if (c <= 0x0d)
        return CTYPE_CNTRL | CTYPE_SPACE;
    if (c <= 0x1f)
        return CTYPE_CNTRL;
    if (c == 0x20)
        return CTYPE_SPACE | CTYPE_HARDSPACE;
    if (c <= 0x2f)
        return CTYPE_PUNCT;
    if (c <= 0x39)
        return CTYPE_DIGIT;
    if (c <= 0x40)
        return CTYPE_PUNCT;
    if (c <= 0x46)
        return CTYPE_UPPER | CTYPE_XDIGIT;
    if (c <= 0x5a)
        return CTYPE_UPPER;
    if (c <= 0x60)
        return CTYPE_PUNCT;
    if (c <= 0x66)
        return CTYPE_LOWER | CTYPE_XDIGIT;
    if (c <= 0x7a)
        return CTYPE_LOWER;
    if (c <= 0x7e)
        return CTYPE_PUNCT;
    if (c == 0x7f)
        return CTYPE_CNTRL;
    if (c <= 0x9f)
        return 0;
    if (c == 0xa0)
        return CTYPE_SPACE | CTYPE_HARDSPACE;
    if (c <= 0xbf)
        return CTYPE_PUNCT;
    if (c == 0xd7 || c == 0xf7)
        return CTYPE_PUNCT;
    if (c <= 0xde)
        return CTYPE_UPPER;
    return CTYPE_LOWER;
}

} // namespace

// Built at compile time so the table lands in read-only data with no
// start-up code.
#define CT4(b) classify(b), classify(b + 1), classify(b + 2), classify(b + 3)
#define CT16(b) CT4(b), CT4(b + 4), CT4(b + 8), CT4(b + 12)
#define CT64(b) CT16(b), CT16(b + 16), CT16(b + 32), CT16(b + 48)

extern "C" constinit const uint8_t ctype_table[256] = {CT64(0), CT64(64), CT64(128), CT64(192)};

#undef CT4
#undef CT16
#undef CT64
