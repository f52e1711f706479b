// The compiler may call these for block copies and clears.
#include <stddef.h>

extern "C" void *memset(void *dst, int value, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<unsigned char>(value);
    return dst;
}

extern "C" void *memcpy(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    for (size_t i = 0; i < n; i++)
        d[i] = s[i];
    return dst;
}
