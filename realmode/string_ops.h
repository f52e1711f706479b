// The copy, fill, compare and number routines of the setup code.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
void *rm_memcpy(void *dst, const void *src, size_t n);
void *rm_memset(void *dst, int c, size_t n);
// Copies between the setup code's objects and the segment in FS.
void rm_copy_from_fs(void *dst, uint16_t src_off, size_t n);
void rm_copy_to_fs(uint16_t dst_off, const void *src, size_t n);

// Difference of the first differing bytes, 0 when equal.
int rm_strcmp(const char *a, const char *b);
// 0 when the first n bytes are equal, else -1 or 1 by unsigned byte order.
int rm_strncmp(const char *a, const char *b, size_t n);
size_t rm_strnlen(const char *s, size_t max);
// Base 0 detects "0x"/"0X" + hex digit (16), a leading 0 (8), else 10;
// base 16 skips an optional "0x"/"0X". The end pointer may be null.
uint64_t parse_unsigned_auto(const char *s, const char **end, unsigned base);
}
