// Byte copies for module code. The kernel core exports no memcpy or memset,
// so modules copy with these loops (built with loop-to-call rewriting off).
#pragma once

#include "vorna/types.h"

static inline void copy_bytes(void *dst, const void *src, size_t n) {
    unsigned char *d = (unsigned char *)dst;
    const unsigned char *s = (const unsigned char *)src;
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

static inline void fill_bytes(void *dst, unsigned char value, size_t n) {
    unsigned char *d = (unsigned char *)dst;
    for (size_t i = 0; i < n; ++i)
        d[i] = value;
}

static inline bool bytes_equal(const void *a, const void *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}
