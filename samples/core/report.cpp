// Hexadecimal, decimal and key=value writers of the core's report lines on COM1.
#include "report.h"

#include "serial.h"

// Digits come out lowest first, so they are buffered and sent in reverse: 0x1a0 is stored as
// "0a1". No leading zeros are written.
void report_put_hex(uint64_t value) {
    char buf[19];
    int n = 0;
    // The body runs once even for 0, which therefore prints as 0x0.
    do {
        buf[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    serial_putc('0');
    serial_putc('x');
    while (n)
        serial_putc(buf[--n]);
}

void report_put_dec(uint64_t value) {
    // The largest 64-bit value has 20 decimal digits, so the buffer cannot overflow.
    char buf[21];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        serial_putc(buf[--n]);
}

void report_key(const char *key) {
    serial_write(key);
    serial_putc('=');
}

void report_end_line() {
    // Goes through serial_write, which puts '\r' before the '\n'; serial_putc would send the bare
    // '\n'.
    serial_write("\n");
}

void report_hex(const char *key, uint64_t value) {
    report_key(key);
    report_put_hex(value);
    report_end_line();
}

void report_dec(const char *key, uint64_t value) {
    report_key(key);
    report_put_dec(value);
    report_end_line();
}

void report_text(const char *key, const char *text, size_t max_len) {
    report_key(key);
    // The length is tested first, so text[max_len] is never read and the text needs no NUL.
    for (size_t i = 0; i < max_len && text[i]; i++) {
        // Unsigned, so that c >> 4 stays within 0..15 for bytes from 0x80 up.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c <= 0x7e && c != '\\') {
            serial_putc(static_cast<char>(c));
        } else {
            serial_putc('\\');
            serial_putc('x');
            serial_putc("0123456789abcdef"[c >> 4]);
            serial_putc("0123456789abcdef"[c & 0xf]);
        }
    }
    report_end_line();
}

void report_put_sep() {
    serial_putc(',');
}

void report_indexed_key(const char *prefix, unsigned index) {
    serial_write(prefix);
    report_put_dec(index);
    serial_putc('=');
}
