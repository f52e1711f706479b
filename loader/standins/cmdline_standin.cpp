// Stand-in for the command-line routines the console uses, built only while
// loader/cmdline.cpp is absent from the tree.
#include "boot/boot_params.h"
#include "loader/cmdline.h"
#include "loader/phys_mem.h"

namespace {
// The cast keeps bytes from 0x80 up inside words; NUL, control characters and space end one.
bool word_byte(char c) {
    return static_cast<unsigned char>(c) > 0x20;
}
} // namespace

// The last "option=value" word wins, since each match restarts the buffer. The result is the
// value's full length even when the copy is cut: "ttyS0" with size 4 stores "tty" and returns 5.
// Without a match it is -1.
extern "C" int find_option_value(const char *option, char *buffer, int size) {
    uint64_t addr =
        uint64_t(active_boot_params->ext_cmd_line_ptr) << 32 | active_boot_params->hdr.cmd_line_ptr;
    if (!addr)
        return -1;
    const char *p = static_cast<const char *>(phys_ptr(addr, 1));
    int result = -1;
    char *w = buffer;
    while (*p) {
        while (*p && !word_byte(*p))
            ++p;
        const char *o = option;
        while (*o && *p == *o) {
            ++p;
            ++o;
        }
        // Both tests are needed: a longer name leaves another character here, and a bare option
        // has no '='. Either word is skipped below.
        if (!*o && *p == '=') {
            ++p;
            w = buffer;
            result = 0;
            for (; word_byte(*p); ++p, ++result)
                if (result < size - 1)
                    *w++ = *p;
        }
        while (word_byte(*p))
            ++p;
    }
    if (size > 0)
        *w = 0;
    return result;
}

extern "C" uint64_t parse_unsigned_auto(const char *text, char **end, unsigned int base) {
    auto digit = [](char c) -> unsigned {
        if (c >= '0' && c <= '9')
            return unsigned(c - '0');
        if (c >= 'a' && c <= 'f')
            return unsigned(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return unsigned(c - 'A' + 10);
        // Larger than the bases in use, so any other character, NUL included, ends the number.
        return 99;
    };
    bool hex_prefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (base == 0) {
        // A prefix without a hex digit after it is not taken: "0xg" is read as octal 0 and `end`
        // points at the 'x'.
        if (hex_prefix && digit(text[2]) < 16) {
            base = 16;
            text += 2;
        } else {
            base = text[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && hex_prefix) {
        text += 2;
    }
    uint64_t value = 0;
    // There is no overflow check; the value wraps modulo 2^64.
    for (; digit(*text) < base; ++text)
        value = value * base + digit(*text);
    if (end)
        *end = const_cast<char *>(text);
    return value;
}
