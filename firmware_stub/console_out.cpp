// Text to the firmware's console: UTF-8 turned into UTF-16 with CR LF line
// ends, handed to ConOut in short pieces.
#include "firmware_stub/console_out.h"

#include "firmware_stub/firmware_services.h"

namespace {

// A flush happens once more than this many units wait; a character adds at
// most two (CR LF, or a surrogate pair), so the buffer never overflows.
constexpr int FLUSH_ABOVE = 125;

int leading_ones(uint8_t b) {
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)))
        n++;
    return n;
}

// Decodes the character at s; returns its length in bytes (0 when the lead
// byte starts no valid sequence) and its value.
int decode_utf8(const uint8_t *s, uint32_t *value) {
    const int n = leading_ones(s[0]);
    if (n == 0) {
        *value = s[0];
        return 1;
    }
    if (n == 1 || n > 4)
        return 0;
    uint32_t v = s[0] & (0x7fu >> n);
    // A NUL fails the range test, so a cut-off sequence stops there.
    for (int i = 1; i < n; i++) {
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
        v = (v << 6) | (s[i] & 0x3f);
    }
    if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return 0;
    const int needed = (v > 0x7f) + (v > 0x7ff) + (v > 0xffff);
    if (needed != n - 1)
        return 0;
    *value = v;
    return n;
}

} // namespace

extern "C" {

void console_out_utf16(const efi_char16 *text) {
    efi_con_out_output_string(text);
}

void console_puts(const char *text) {
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    efi_char16 staged[CONSOLE_STAGING_UNITS];
    int pending = 0;
    while (*s) {
        if (*s == '\n')
            staged[pending++] = '\r';
        uint32_t value;
        int length = decode_utf8(s, &value);
        if (length == 0) {
            value = *s;
            length = 1;
        }
        s += length;
        if (value > 0xffff) {
            value -= 0x10000;
            staged[pending++] = static_cast<efi_char16>(0xd800 + (value >> 10));
            staged[pending++] = static_cast<efi_char16>(0xdc00 + (value & 0x3ff));
        } else {
            staged[pending++] = static_cast<efi_char16>(value);
        }
        if (*s == 0 || pending > FLUSH_ABOVE) {
            staged[pending] = 0;
            console_out_utf16(staged);
            pending = 0;
        }
    }
}
}
