// The setup code's printf-style formatter.
#include "realmode/format.h"

#include "realmode/string_ops.h"

#include <stdint.h>

namespace {

// Expands a format string into a caller-supplied buffer in one pass. rm_vsprintf collects flags,
// width, precision and qualifier for each conversion, writes characters, strings and literal
// percent signs itself, and hands integers and pointers to number. Both share the output pointer:
// number takes it, writes the padded digits and returns it advanced. The caller must provide room
// for the whole expansion and the closing zero.
enum : unsigned {
    ZEROPAD = 1u << 0,
    SIGN = 1u << 1,
    PLUS = 1u << 2,
    SPACE = 1u << 3,
    LEFT = 1u << 4,
    SMALL = 1u << 5,
    SPECIAL = 1u << 6,
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Moves the caller's pointer past the digits as it reads them: from "12d" it returns 12 and leaves
// the pointer at 'd'.
int skip_atoi(const char **s) {
    int i = 0;
    while (is_digit(**s))
        i = i * 10 + *((*s)++) - '0';
    return i;
}

// Size is the field width and shrinks as columns are assigned; once it is zero or below, no
// padding is written. For 0x2a in base 16 with width 8, ZEROPAD and SMALL, two digits leave 6
// columns, giving "0000002a".
char *number(char *str, uint32_t num, unsigned base, int size, int precision, unsigned type) {
    const char *digits = (type & SMALL) ? "0123456789abcdefx" : "0123456789ABCDEFX";
    // Zeros on the right would change the value, so left alignment cancels zero padding.
    if (type & LEFT)
        type &= ~ZEROPAD;
    char fill = (type & ZEROPAD) ? '0' : ' ';
    char sign = 0;
    if (type & SIGN) {
        if (int32_t(num) < 0) {
            sign = '-';
            // Unsigned subtraction yields the magnitude even for 0x80000000, which has no positive
            // int32_t counterpart.
            num = 0u - num;
            size--;
        } else if (type & PLUS) {
            sign = '+';
            size--;
        } else if (type & SPACE) {
            sign = ' ';
            size--;
        }
    }
    if (type & SPECIAL) {
        if (base == 16)
            size -= 2;
        else if (base == 8)
            size--;
    }
    // The longest case is a 32-bit value in octal, 11 digits.
    char tmp[12];
    int i = 0;
    // The division loop produces nothing for zero, so its digit is stored here.
    if (num == 0)
        tmp[i++] = '0';
    while (num) {
        // Digits come out lowest first; the copy into str runs backwards to restore the order.
        tmp[i++] = digits[num % base];
        num /= base;
    }
    // From here precision is the number of digits to print, and size becomes the padding that
    // remains.
    if (i > precision)
        precision = i;
    size -= precision;
    // Spaces go ahead of the sign and prefix. The loop leaves size negative, so the later padding
    // loops then write nothing.
    if (!(type & (ZEROPAD | LEFT)))
        while (size-- > 0)
            *str++ = ' ';
    if (sign)
        *str++ = sign;
    if (type & SPECIAL) {
        if (base == 8) {
            *str++ = '0';
        } else if (base == 16) {
            *str++ = '0';
            *str++ = digits[16];
        }
    }
    // Zero fill goes after the sign: -42 with "%05d" has two columns left and becomes "-0042".
    if (!(type & LEFT))
        while (size-- > 0)
            *str++ = fill;
    while (i < precision--)
        *str++ = '0';
    while (i-- > 0)
        *str++ = tmp[i];
    // Columns are still left here only for left alignment.
    while (size-- > 0)
        *str++ = ' ';
    return str;
}

} // namespace

int rm_vsprintf(char *buf, const char *fmt, va_list args) {
    char *str = buf;
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            *str++ = *fmt;
            continue;
        }

        unsigned flags = 0;
        // Flags may come in any order; the first increment steps over the '%'.
        for (;;) {
            ++fmt;
            if (*fmt == '-')
                flags |= LEFT;
            else if (*fmt == '+')
                flags |= PLUS;
            else if (*fmt == ' ')
                flags |= SPACE;
            else if (*fmt == '#')
                flags |= SPECIAL;
            else if (*fmt == '0')
                flags |= ZEROPAD;
            else
                break;
        }

        // -1 marks an absent width, which %p tests for.
        int width = -1;
        if (is_digit(*fmt)) {
            width = skip_atoi(&fmt);
        } else if (*fmt == '*') {
            ++fmt;
            width = va_arg(args, int);
            // A negative width argument means left alignment in a field of its absolute value.
            if (width < 0) {
                width = -width;
                flags |= LEFT;
            }
        }

        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            if (is_digit(*fmt)) {
                precision = skip_atoi(&fmt);
            } else if (*fmt == '*') {
                ++fmt;
                precision = va_arg(args, int);
            }
            // A lone '.' or a negative argument counts as precision 0, so "%.s" prints no
            // characters.
            if (precision < 0)
                precision = 0;
        }

        // Only 'h' alters the conversion; 'l' and 'L' are stepped over.
        char qualifier = 0;
        if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L')
            qualifier = *fmt++;

        unsigned base = 10;
        switch (*fmt) {
        case 'c':
            // The pre-decrement keeps one column for the character: width 3 gives two spaces.
            if (!(flags & LEFT))
                while (--width > 0)
                    *str++ = ' ';
            *str++ = char(va_arg(args, int));
            while (--width > 0)
                *str++ = ' ';
            continue;
        case 's': {
            const char *s = va_arg(args, const char *);
            // With a precision, the length is capped there; without one, size_t(-1) sets no
            // practical limit.
            int len = int(rm_strnlen(s, precision < 0 ? size_t(-1) : size_t(precision)));
            if (!(flags & LEFT))
                while (len < width--)
                    *str++ = ' ';
            for (int i = 0; i < len; ++i)
                *str++ = *s++;
            while (len < width--)
                *str++ = ' ';
            continue;
        }
        case 'p':
            // A bare %p prints eight zero-filled digits, in capitals because SMALL is not set:
            // 0x7c00 becomes 00007C00.
            if (width == -1) {
                width = 8;
                flags |= ZEROPAD;
            }
            str =
                number(str, uint32_t(uintptr_t(va_arg(args, void *))), 16, width, precision, flags);
            continue;
        case 'n':
            *va_arg(args, int *) = int(str - buf);
            continue;
        case '%':
            *str++ = '%';
            continue;
        case 'o':
            base = 8;
            break;
        case 'x':
            flags |= SMALL;
            base = 16;
            break;
        case 'X':
            base = 16;
            break;
        case 'd':
        case 'i':
            flags |= SIGN;
            break;
        case 'u':
            break;
        // An unknown conversion is echoed with its '%'. At the end of the string fmt steps back,
        // so the loop's increment lands on the terminator and not beyond it.
        default:
            *str++ = '%';
            if (*fmt)
                *str++ = *fmt;
            else
                --fmt;
            continue;
        }

        uint32_t num;
        // Short arguments arrive promoted to int and are cut back to 16 bits; 0xffff prints as -1
        // with %hd and 65535 with %hu.
        if (qualifier == 'h') {
            num = uint16_t(va_arg(args, int));
            if (flags & SIGN)
                num = uint32_t(int32_t(int16_t(num)));
        } else {
            num = va_arg(args, unsigned int);
        }
        str = number(str, num, base, width, precision, flags);
    }
    *str = '\0';
    // The returned length leaves out the terminator.
    return int(str - buf);
}

int rm_sprintf(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = rm_vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}
