// The image's own memory and string routines. The zstd library linked into
// the image calls memcpy, memmove and memset, so these keep the C names and
// signatures. Include this header from image sources only, never next to the
// host C library's <string.h>: the declarations clash with its C++ overloads.
#pragma once

#include <stddef.h>

extern "C" {
// Copies forwards. A destination above the source that overlaps it would be
// corrupted by that, so such a call warns and is handed to memmove.
void *memcpy(void *dest, const void *src, size_t n) noexcept;
void *memmove(void *dest, const void *src, size_t n) noexcept;
void *memset(void *dest, int c, size_t n) noexcept;
// Both return -1, 0 or 1, comparing bytes as unsigned.
int strcmp(const char *a, const char *b) noexcept;
int strncmp(const char *a, const char *b, size_t n) noexcept;
size_t strlen(const char *s) noexcept;
size_t strnlen(const char *s, size_t max) noexcept;
char *strstr(const char *haystack, const char *needle) noexcept;
// Never finds the terminating NUL: strchr(s, 0) is null.
char *strchr(const char *s, int c) noexcept;
// 0 when the n bytes are equal, else 1.
int bytes_differ(const void *a, const void *b, size_t n) noexcept;

// Provided by the early console.
void print_warning(const char *msg);
}
