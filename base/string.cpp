// The image's memory and string routines, which the zstd library calls too.
#include "base/string.h"

#include <stdint.h>

// Unless told -ffreestanding, g++ turns copy and fill loops into calls to
// memcpy and memset, which inside those very routines is endless recursion.
// The attribute keeps the loops as loops whatever flags a build passes.
#define NO_LIBCALL_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))

namespace {
typedef uint64_t __attribute__((may_alias, aligned(1))) unaligned_u64;
}

extern "C" {

NO_LIBCALL_LOOPS void *memmove(void *dest, const void *src, size_t n) noexcept {
    auto *d = static_cast<unsigned char *>(dest);
    auto *s = static_cast<const unsigned char *>(src);
    uintptr_t da = reinterpret_cast<uintptr_t>(d);
    uintptr_t sa = reinterpret_cast<uintptr_t>(s);
    if (da <= sa || da - sa >= n) {
        // Each quadword is read before any byte it covers can be written.
        for (; n >= 8; n -= 8, d += 8, s += 8)
            *reinterpret_cast<unaligned_u64 *>(d) = *reinterpret_cast<const unaligned_u64 *>(s);
        for (; n; n--)
            *d++ = *s++;
        return dest;
    }
    d += n;
    s += n;
    for (; n >= 8; n -= 8) {
        d -= 8;
        s -= 8;
        *reinterpret_cast<unaligned_u64 *>(d) = *reinterpret_cast<const unaligned_u64 *>(s);
    }
    while (n--)
        *--d = *--s;
    return dest;
}

NO_LIBCALL_LOOPS void *memcpy(void *dest, const void *src, size_t n) noexcept {
    uintptr_t da = reinterpret_cast<uintptr_t>(dest);
    uintptr_t sa = reinterpret_cast<uintptr_t>(src);
    if (da > sa && da - sa < n) {
        print_warning("Avoiding potentially unsafe overlapping memcpy()!");
        return memmove(dest, src, n);
    }
    auto *d = static_cast<unsigned char *>(dest);
    auto *s = static_cast<const unsigned char *>(src);
    for (size_t q = n / 8; q; q--, d += 8, s += 8)
        *reinterpret_cast<unaligned_u64 *>(d) = *reinterpret_cast<const unaligned_u64 *>(s);
    for (size_t r = n % 8; r; r--)
        *d++ = *s++;
    return dest;
}

NO_LIBCALL_LOOPS void *memset(void *dest, int c, size_t n) noexcept {
    auto *d = static_cast<unsigned char *>(dest);
    uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
    for (; n >= 8; n -= 8, d += 8)
        *reinterpret_cast<unaligned_u64 *>(d) = pattern;
    for (; n; n--)
        *d++ = static_cast<unsigned char>(c);
    return dest;
}

NO_LIBCALL_LOOPS int strcmp(const char *a, const char *b) noexcept {
    auto *x = reinterpret_cast<const unsigned char *>(a);
    auto *y = reinterpret_cast<const unsigned char *>(b);
    for (; *x == *y; x++, y++) {
        if (!*x)
            return 0;
    }
    return *x < *y ? -1 : 1;
}

NO_LIBCALL_LOOPS int strncmp(const char *a, const char *b, size_t n) noexcept {
    auto *x = reinterpret_cast<const unsigned char *>(a);
    auto *y = reinterpret_cast<const unsigned char *>(b);
    for (; n; n--, x++, y++) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
        if (!*x)
            break;
    }
    return 0;
}

NO_LIBCALL_LOOPS size_t strlen(const char *s) noexcept {
    const char *p = s;
    while (*p)
        p++;
    return static_cast<size_t>(p - s);
}

NO_LIBCALL_LOOPS size_t strnlen(const char *s, size_t max) noexcept {
    size_t n = 0;
    while (n < max && s[n])
        n++;
    return n;
}

NO_LIBCALL_LOOPS char *strstr(const char *haystack, const char *needle) noexcept {
    size_t len = strlen(needle);
    if (!len)
        return const_cast<char *>(haystack);
    // A shorter rest of the haystack differs at its NUL, so no byte after it is read.
    for (; *haystack; haystack++) {
        if (!bytes_differ(haystack, needle, len))
            return const_cast<char *>(haystack);
    }
    return nullptr;
}

NO_LIBCALL_LOOPS char *strchr(const char *s, int c) noexcept {
    for (; *s; s++) {
        if (*s == static_cast<char>(c))
            return const_cast<char *>(s);
    }
    return nullptr;
}

NO_LIBCALL_LOOPS int bytes_differ(const void *a, const void *b, size_t n) noexcept {
    auto *x = static_cast<const unsigned char *>(a);
    auto *y = static_cast<const unsigned char *>(b);
    for (; n; n--) {
        if (*x++ != *y++)
            return 1;
    }
    return 0;
}
}
