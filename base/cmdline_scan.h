// The command-line scanner and number reader that the loader (base/cmdline.cpp)
// and the real-mode setup code (realmode/cmdline.cpp, realmode/string_ops.cpp)
// share. Only how a byte is read differs between the two builds: through
// the physical-memory seam, or through FS in real mode; the caller hands in
// a byte reader and the number of bytes it may read.
#pragma once

#include <stdint.h>

// Bytes 0x01-0x20 end a word, as the NUL ends the line.
constexpr bool cmdline_separates_words(uint8_t c) {
    return c >= 0x01 && c <= 0x20;
}

enum class cmdline_lookup {
    flag,  // is there a word equal to the option, and where
    value, // what follows "option=" in the last such word
};

// Walks the words of a command line of at most `window` bytes, byte i read
// as read_byte(i), for the option:
// - flag: the 1-based position of the first word equal to the option, 0
//   when none (an empty option matches no word);
// - value: the length of the value of the last word that begins with the
//   option and '=' (an empty option matches words beginning with '='), -1
//   when none; the value is copied, cut to bufsize - 1 bytes, into buffer,
//   which is NUL-terminated when bufsize is above 0.
// The index type is the reader's: 32 bits are cheaper in 16-bit code.
template <typename Index, typename ReadByte>
int scan_command_line(ReadByte read_byte, Index window, const char *option, cmdline_lookup kind,
                      char *buffer, int bufsize) {
    enum { BETWEEN_WORDS, MATCHING, SKIPPING, COPYING } state = BETWEEN_WORDS;
    const bool want_value = kind == cmdline_lookup::value;
    const char *opt = option;
    char *out = buffer;
    int len = -1;
    // Room for the value's bytes; the last byte of the buffer is kept for the NUL.
    const int room = bufsize > 0 ? bufsize - 1 : 0;
    int word_pos = 0;

    for (Index i = 0; i < window; i++) {
        const uint8_t c = read_byte(i);
        const bool word_ends = c == 0 || cmdline_separates_words(c);
        switch (state) {
        case BETWEEN_WORDS:
            if (!c)
                goto done;
            if (word_ends)
                break;
            word_pos = int(i + 1);
            opt = option;
            state = MATCHING;
            [[fallthrough]];
        case MATCHING:
            if (word_ends) {
                // A flag word ends here in full; a shorter word than the
                // option is no match, and the next word is a candidate.
                if (!want_value && !*opt)
                    return word_pos;
                if (!c)
                    goto done;
                state = BETWEEN_WORDS;
            } else if (want_value && c == '=' && !*opt) {
                out = buffer;
                len = 0;
                state = COPYING;
            } else if (*opt && c == uint8_t(*opt)) {
                opt++;
            } else {
                state = SKIPPING;
            }
            break;
        case SKIPPING:
            if (!c)
                goto done;
            if (word_ends)
                state = BETWEEN_WORDS;
            break;
        case COPYING:
            if (!c)
                goto done;
            if (word_ends) {
                state = BETWEEN_WORDS;
                break;
            }
            if (len < room)
                *out++ = char(c);
            len++;
            break;
        }
    }
done:
    if (!want_value)
        return 0;
    if (bufsize > 0)
        *out = '\0';
    return len;
}

constexpr unsigned NOT_A_DIGIT = ~0u;

// 0-15 for a hexadecimal digit in either case, NOT_A_DIGIT otherwise.
constexpr unsigned digit_value(char ch) {
    const uint8_t c = uint8_t(ch);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return NOT_A_DIGIT;
}

// Resolves base 0 ("0x" and a hexadecimal digit: 16; a leading 0: 8; else
// 10) and steps *text past a "0x" prefix where the base allows it.
inline unsigned detect_number_base(const char **text, unsigned base) {
    const char *s = *text;
    const bool hex_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (base == 0) {
        if (hex_prefix && digit_value(s[2]) < 16) {
            *text = s + 2;
            return 16;
        }
        return s[0] == '0' ? 8 : 10;
    }
    if (base == 16 && hex_prefix)
        *text = s + 2;
    return base;
}

// The digits at text in base (0: detected), wrapping modulo 2^64; *end (when
// given) is left after the last digit.
inline uint64_t read_unsigned(const char *text, const char **end, unsigned base) {
    const char *s = text;
    base = detect_number_base(&s, base);
    uint64_t value = 0;
    for (unsigned d; (d = digit_value(*s)) < base; s++)
        value = value * base + d;
    if (end)
        *end = s;
    return value;
}
