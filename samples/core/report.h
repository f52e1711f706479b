// Writers of the core's key=value report lines (format: see main.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

void report_hex(const char *key, uint64_t value);
void report_dec(const char *key, uint64_t value);
// Bytes up to a NUL or max_len; bytes outside 0x20..0x7e and '\' as \xNN.
void report_text(const char *key, const char *text, size_t max_len);

// Pieces for lines made of several values.
void report_key(const char *key);
void report_put_hex(uint64_t value);
void report_put_dec(uint64_t value);
void report_end_line();
void report_put_sep();
// "<prefix><decimal index>="
void report_indexed_key(const char *prefix, unsigned index);
