// The image's one bounded formatter. It runs in 64-bit image code built
// without SSE and without a runtime library, so it uses no floating point,
// no allocation and no 64-bit division: decimal digits come from 16-bit limbs
// and multiplications, octal and hexadecimal digits from shifts.
#include "base/vsprintf.h"

#include <stdint.h>

namespace {

constexpr unsigned FLAG_LEFT = 1u << 0;
constexpr unsigned FLAG_PLUS = 1u << 1;
constexpr unsigned FLAG_SPACE = 1u << 2;
constexpr unsigned FLAG_ALT = 1u << 3;
constexpr unsigned FLAG_ZERO = 1u << 4;
constexpr unsigned FLAG_SIGNED = 1u << 5;
constexpr unsigned FLAG_LOWER = 1u << 6;
constexpr unsigned FLAG_WIDE = 1u << 7;

constexpr int32_t COUNT_MAX = 0x7fffffff;

// Enough for the 22 octal digits of a 64-bit value.
constexpr int SCRATCH_SIZE = 22;

constexpr char DIGITS[] = "0123456789ABCDEF";

enum length_modifier { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL };

struct output {
    char *buf;
    size_t size;
    size_t pos; // bytes produced so far, stored or not
};

struct conversion {
    unsigned flags;
    int32_t width;     // 0 when not given, never negative
    int32_t precision; // negative when not given
    length_modifier length;
};

// The SysV va_list is an array type: wrapping our copy in a record lets the
// helpers below take it by pointer without the array-decay pitfalls.
struct arguments {
    va_list ap;
};

void advance(output *o, uint64_t n) {
    o->pos = n > SIZE_MAX - o->pos ? SIZE_MAX : o->pos + n;
}

void put_byte(output *o, char c) {
    if (o->pos < o->size)
        o->buf[o->pos] = c;
    advance(o, 1);
}

// Only the bytes that land inside the buffer are stored; the rest is merely
// counted, so a huge width or precision costs no more than the buffer size.
void put_repeat(output *o, char c, int64_t count) {
    if (count <= 0)
        return;
    uint64_t n = static_cast<uint64_t>(count);
    if (o->pos < o->size) {
        uint64_t room = o->size - o->pos;
        uint64_t stored = n < room ? n : room;
        for (uint64_t i = 0; i < stored; i++)
            o->buf[o->pos + i] = c;
    }
    advance(o, n);
}

// A multi-byte character is stored only when it fits whole before the
// buffer's last byte; otherwise a NUL takes its first byte's place, so a cut
// text never ends in a partial sequence.
void put_utf8(output *o, uint32_t cp, unsigned bytes) {
    if (bytes == 1) {
        put_byte(o, static_cast<char>(cp));
        return;
    }
    if (o->pos < o->size && o->size - o->pos > bytes) {
        static constexpr uint8_t LEAD[5] = {0, 0, 0xc0, 0xe0, 0xf0};
        char *p = o->buf + o->pos;
        for (unsigned i = bytes - 1; i > 0; i--) {
            p[i] = static_cast<char>(0x80 | (cp & 0x3f));
            cp >>= 6;
        }
        p[0] = static_cast<char>(LEAD[bytes] | cp);
    } else if (o->pos < o->size) {
        o->buf[o->pos] = 0;
    }
    advance(o, bytes);
}

// Digit-run accumulation saturates, so an absurd width or precision in a
// format cannot wrap around into a negative or small value.
int32_t accumulate_digit(int32_t value, char digit) {
    int32_t d = digit - '0';
    if (value > (COUNT_MAX - d) / 10)
        return COUNT_MAX;
    return value * 10 + d;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// x / 10000 for every x the limb sums below can reach (below 1.13e9).
uint32_t div10000(uint32_t x) {
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x346dc5d7u) >> 43);
}

// Writes the four decimal digits of x (below 10000) leftwards from end.
char *put_group(char *end, uint32_t x) {
    for (int i = 0; i < 3; i++) {
        uint32_t q = (x * 3277) >> 15;
        *--end = static_cast<char>('0' + (x - 10 * q));
        x = q;
    }
    *--end = static_cast<char>('0' + x);
    return end;
}

// Decimal digits of v without leading zeros, ending at end; returns their
// start (end itself for 0). The limb weights 2^16, 2^32 and 2^48 are spread
// over groups of four decimal digits so that every sum fits in 32 bits.
char *decimal_digits(char *end, uint64_t v) {
    uint32_t q0 = static_cast<uint32_t>(v & 0xffff);
    uint32_t q1 = static_cast<uint32_t>((v >> 16) & 0xffff);
    uint32_t q2 = static_cast<uint32_t>((v >> 32) & 0xffff);
    uint32_t q3 = static_cast<uint32_t>(v >> 48);

    char *p = end;
    uint32_t g = q0 + 5536 * q1 + 7296 * q2 + 656 * q3;
    uint32_t c = div10000(g);
    p = put_group(p, g - 10000 * c);
    g = c + 6 * q1 + 9496 * q2 + 7671 * q3;
    c = div10000(g);
    p = put_group(p, g - 10000 * c);
    g = c + 42 * q2 + 4749 * q3;
    c = div10000(g);
    p = put_group(p, g - 10000 * c);
    g = c + 281 * q3;
    c = div10000(g);
    p = put_group(p, g - 10000 * c);
    p = put_group(p, c);

    while (p < end && *p == '0')
        p++;
    return p;
}

char *power_of_two_digits(char *end, uint64_t v, unsigned shift, char lower) {
    uint64_t mask = (1u << shift) - 1;
    char *p = end;
    while (v != 0) {
        *--p = static_cast<char>(DIGITS[v & mask] | lower);
        v >>= shift;
    }
    return p;
}

void format_number(output *o, const conversion *cv, uint64_t value, unsigned base) {
    char scratch[SCRATCH_SIZE];
    char *end = scratch + SCRATCH_SIZE;
    unsigned flags = cv->flags;
    bool lower = (flags & FLAG_LOWER) != 0;

    char sign = 0;
    if (flags & FLAG_SIGNED) {
        if (static_cast<int64_t>(value) < 0) {
            value = 0 - value;
            sign = '-';
        } else if (flags & FLAG_PLUS) {
            sign = '+';
        } else if (flags & FLAG_SPACE) {
            sign = ' ';
        }
    }

    char *digits;
    if (base == 10)
        digits = decimal_digits(end, value);
    else
        digits = power_of_two_digits(end, value, base == 8 ? 3 : 4, lower ? 0x20 : 0);
    int64_t ndigits = end - digits;

    // Signed 64-bit arithmetic throughout: width and precision may each be
    // near INT32_MAX, and their differences must not wrap.
    int64_t precision = cv->precision < 0 ? 1 : cv->precision;
    if (precision < ndigits)
        precision = ndigits;

    int64_t prefix = 0;
    if (flags & FLAG_ALT) {
        if (base == 8 && precision == ndigits)
            precision++;
        else if (base == 16 && precision > 0)
            prefix = 2;
    }

    int64_t width = cv->width;
    width -= (sign ? 1 : 0) + prefix;
    if ((flags & FLAG_ZERO) && precision < width)
        precision = width;
    width -= precision;

    if (!(flags & FLAG_LEFT))
        put_repeat(o, ' ', width);
    if (sign)
        put_byte(o, sign);
    if (prefix) {
        put_byte(o, '0');
        put_byte(o, lower ? 'x' : 'X');
    }
    put_repeat(o, '0', precision - ndigits);
    for (char *p = digits; p < end; p++)
        put_byte(o, *p);
    if (flags & FLAG_LEFT)
        put_repeat(o, ' ', width);
}

// Text fields pad with spaces only, whatever zero-pad, plus or space say.
void pad_before(output *o, const conversion *cv, int64_t len) {
    if (!(cv->flags & FLAG_LEFT))
        put_repeat(o, ' ', cv->width - len);
}

void pad_after(output *o, const conversion *cv, int64_t len) {
    if (cv->flags & FLAG_LEFT)
        put_repeat(o, ' ', cv->width - len);
}

void format_narrow(output *o, const conversion *cv, const char *s) {
    int64_t limit = cv->precision < 0 ? COUNT_MAX : cv->precision;
    int64_t len = 0;
    while (len < limit && s[len] != 0)
        len++;
    pad_before(o, cv, len);
    for (int64_t i = 0; i < len; i++)
        put_byte(o, s[i]);
    pad_after(o, cv, len);
}

struct wide_char {
    uint32_t cp;
    unsigned bytes; // UTF-8 length
    unsigned units; // UTF-16 units used
};

bool is_high_surrogate(uint16_t u) {
    return u >= 0xd800 && u <= 0xdbff;
}
bool is_low_surrogate(uint16_t u) {
    return u >= 0xdc00 && u <= 0xdfff;
}

// Decodes the character at p if it fits in `room` UTF-8 bytes; false at the
// end of the text or when it does not fit. Nothing is read once room is 0,
// so a precision that ends exactly at the end of a caller's unterminated
// buffer keeps the walk inside it.
bool next_wide_char(const uint16_t *p, int64_t room, wide_char *wc) {
    if (room <= 0 || p[0] == 0)
        return false;
    uint16_t u = p[0];
    wc->units = 1;
    if (u < 0x80) {
        wc->cp = u;
        wc->bytes = 1;
    } else if (u < 0x800) {
        wc->cp = u;
        wc->bytes = 2;
    } else if (is_high_surrogate(u)) {
        if (room < 4)
            return false;
        if (is_low_surrogate(p[1])) {
            wc->cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xd800) << 10) + (p[1] - 0xdc00);
            wc->bytes = 4;
            wc->units = 2;
        } else {
            wc->cp = 0xfffd;
            wc->bytes = 3;
        }
    } else {
        wc->cp = is_low_surrogate(u) ? 0xfffd : u;
        wc->bytes = 3;
    }
    return wc->bytes <= room;
}

// Walks the characters that fit under limit; returns their UTF-8 length and
// writes them when o is not null. Counting and writing take the same walk, so
// they stop at the same character.
int64_t walk_wide(const uint16_t *s, int64_t limit, output *o) {
    int64_t len = 0;
    wide_char wc;
    while (next_wide_char(s, limit - len, &wc)) {
        if (o)
            put_utf8(o, wc.cp, wc.bytes);
        len += wc.bytes;
        s += wc.units;
    }
    return len;
}

void format_wide(output *o, const conversion *cv, const uint16_t *s, int32_t precision) {
    int64_t limit = precision < 0 ? COUNT_MAX : precision;
    int64_t len = walk_wide(s, limit, nullptr);
    pad_before(o, cv, len);
    walk_wide(s, limit, o);
    pad_after(o, cv, len);
}

void format_string(output *o, const conversion *cv, const void *arg) {
    if (arg == nullptr) {
        bool fits = cv->precision < 0 || cv->precision >= 6;
        format_narrow(o, cv, fits ? "(null)" : "");
    } else if (cv->flags & FLAG_WIDE) {
        format_wide(o, cv, static_cast<const uint16_t *>(arg), cv->precision);
    } else {
        format_narrow(o, cv, static_cast<const char *>(arg));
    }
}

void format_char(output *o, const conversion *cv, int value) {
    if (cv->flags & FLAG_WIDE) {
        const uint16_t text[2] = {static_cast<uint16_t>(value), 0};
        format_wide(o, cv, text, -1);
        return;
    }
    pad_before(o, cv, 1);
    put_byte(o, static_cast<char>(value));
    pad_after(o, cv, 1);
}

int next_int(arguments *args) {
    return va_arg(args->ap, int);
}

int64_t next_signed(arguments *args, length_modifier length) {
    switch (length) {
    case LEN_HH:
        return static_cast<int8_t>(va_arg(args->ap, int));
    case LEN_H:
        return static_cast<int16_t>(va_arg(args->ap, int));
    case LEN_L:
    case LEN_LL:
        return va_arg(args->ap, int64_t);
    default:
        return va_arg(args->ap, int);
    }
}

uint64_t next_unsigned(arguments *args, length_modifier length) {
    switch (length) {
    case LEN_HH:
        return static_cast<uint8_t>(va_arg(args->ap, unsigned));
    case LEN_H:
        return static_cast<uint16_t>(va_arg(args->ap, unsigned));
    case LEN_L:
    case LEN_LL:
        return va_arg(args->ap, uint64_t);
    default:
        return va_arg(args->ap, unsigned);
    }
}

// Reads flags, width, precision and length modifier after a '%'; returns
// the position of the conversion character.
const char *parse_conversion(const char *f, conversion *cv, arguments *args) {
    for (;; f++) {
        if (*f == '-')
            cv->flags |= FLAG_LEFT;
        else if (*f == '+')
            cv->flags |= FLAG_PLUS;
        else if (*f == ' ')
            cv->flags |= FLAG_SPACE;
        else if (*f == '#')
            cv->flags |= FLAG_ALT;
        else if (*f == '0')
            cv->flags |= FLAG_ZERO;
        else
            break;
    }

    if (*f == '*') {
        int w = next_int(args);
        f++;
        if (w < 0) {
            cv->flags |= FLAG_LEFT;
            // -INT32_MIN does not exist; the nearest width does.
            w = w == -COUNT_MAX - 1 ? COUNT_MAX : -w;
        }
        cv->width = w;
    } else {
        while (is_digit(*f))
            cv->width = accumulate_digit(cv->width, *f++);
    }
    if (cv->flags & FLAG_LEFT)
        cv->flags &= ~FLAG_ZERO;

    if (*f == '.') {
        f++;
        if (*f == '*') {
            int p = next_int(args);
            f++;
            cv->precision = p < 0 ? -1 : p;
        } else {
            cv->precision = 0;
            while (is_digit(*f))
                cv->precision = accumulate_digit(cv->precision, *f++);
        }
        if (cv->precision >= 0)
            cv->flags &= ~FLAG_ZERO;
    }

    if (*f == 'h') {
        f++;
        cv->length = LEN_H;
        if (*f == 'h') {
            f++;
            cv->length = LEN_HH;
        }
    } else if (*f == 'l') {
        f++;
        cv->length = LEN_L;
        if (*f == 'l') {
            f++;
            cv->length = LEN_LL;
        }
    }
    return f;
}

// Formats one conversion; false for an unrecognised conversion character,
// which ends all output.
bool format_conversion(output *o, char c, conversion *cv, arguments *args) {
    switch (c) {
    case 'c':
        if (cv->length == LEN_L)
            cv->flags |= FLAG_WIDE;
        format_char(o, cv, next_int(args));
        return true;
    case 's':
        if (cv->length == LEN_L)
            cv->flags |= FLAG_WIDE;
        format_string(o, cv, va_arg(args->ap, const void *));
        return true;
    case 'd':
    case 'i':
        cv->flags = (cv->flags | FLAG_SIGNED) & ~FLAG_ALT;
        format_number(o, cv, static_cast<uint64_t>(next_signed(args, cv->length)), 10);
        return true;
    case 'u':
        cv->flags &= ~FLAG_ALT;
        format_number(o, cv, next_unsigned(args, cv->length), 10);
        return true;
    case 'o':
        format_number(o, cv, next_unsigned(args, cv->length), 8);
        return true;
    case 'x':
        cv->flags |= FLAG_LOWER;
        format_number(o, cv, next_unsigned(args, cv->length), 16);
        return true;
    case 'X':
        format_number(o, cv, next_unsigned(args, cv->length), 16);
        return true;
    case 'p':
        cv->flags |= FLAG_LOWER;
        if (cv->precision < 0)
            cv->precision = 16;
        format_number(o, cv, reinterpret_cast<uintptr_t>(va_arg(args->ap, void *)), 16);
        return true;
    default:
        return false;
    }
}

void format_all(output *o, const char *f, arguments *args) {
    while (*f != 0) {
        if (*f != '%') {
            put_byte(o, *f++);
            continue;
        }
        f++;
        if (*f == '%') {
            put_byte(o, '%');
            f++;
            continue;
        }
        conversion cv = {0, 0, -1, LEN_NONE};
        f = parse_conversion(f, &cv, args);
        // The NUL of a format cut short inside a conversion lands here too.
        if (!format_conversion(o, *f, &cv, args))
            return;
        f++;
    }
}

} // namespace

extern "C" int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    output o = {buf, size, 0};
    arguments args;
    va_copy(args.ap, ap);
    format_all(&o, fmt, &args);
    va_end(args.ap);
    if (size != 0)
        buf[o.pos < size - 1 ? o.pos : size - 1] = 0;
    return o.pos > static_cast<size_t>(COUNT_MAX) ? COUNT_MAX : static_cast<int>(o.pos);
}

extern "C" int stub_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = stub_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
