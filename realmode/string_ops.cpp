// The setup code's copy, fill, compare and number routines.
#include "realmode/string_ops.h"

#include "base/cmdline_scan.h"

#include "realmode/seg_mem.h"

// Four bytes at a time, then the remaining 0-3 singly.
void *rm_memcpy(void *dst, const void *src, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // Copying runs upward, so if dst overlaps src from above, later reads would see bytes already
    // overwritten.
    for (; n >= 4; n -= 4, d += 4, s += 4)
        __builtin_memcpy(d, s, 4);
    while (n--)
        *d++ = *s++;
    return dst;
}

void *rm_memset(void *dst, int c, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    // Only the low byte of c counts, repeated in each byte of the word: 0x120 gives 0x20, then
    // 0x20202020.
    uint32_t v = uint8_t(c) * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4)
        __builtin_memcpy(d, &v, 4);
    while (n--)
        *d++ = uint8_t(c);
    return dst;
}

// The caller must load FS first, as rm_save_screen does with rm_set_fs. The 16-bit offset wraps to
// 0 past 0xffff.
void rm_copy_from_fs(void *dst, uint16_t src_off, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    for (; n >= 4; n -= 4, d += 4, src_off += 4) {
        uint32_t v = rm_rdfs32(src_off);
        __builtin_memcpy(d, &v, 4);
    }
    while (n--)
        *d++ = rm_rdfs8(src_off++);
}

// Needs FS set beforehand too, and dst_off wraps the same way.
void rm_copy_to_fs(uint16_t dst_off, const void *src, size_t n) {
    const uint8_t *s = static_cast<const uint8_t *>(src);
    for (; n >= 4; n -= 4, s += 4, dst_off += 4) {
        uint32_t v;
        __builtin_memcpy(&v, s, 4);
        rm_wrfs32(v, dst_off);
    }
    while (n--)
        rm_wrfs8(*s++, dst_off++);
}

int rm_strcmp(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    // Testing only *x for the end is enough: if b ends first, its 0 differs from *x.
    while (*x && *x == *y) {
        x++;
        y++;
    }
    return *x - *y;
}

int rm_strncmp(const char *a, const char *b, size_t n) {
    for (; n; n--, a++, b++) {
        unsigned char x = *a, y = *b;
        if (x != y)
            return x < y ? -1 : 1;
        // Both bytes are equal here, so a zero ends both strings; going on would read past them.
        if (!x)
            break;
    }
    return 0;
}

size_t rm_strnlen(const char *s, size_t max) {
    size_t n = 0;
    // The bound is tested first, so s[max] is never read; without a terminator the result is max.
    while (n < max && s[n])
        n++;
    return n;
}

uint64_t parse_unsigned_auto(const char *s, const char **end, unsigned base) {
    return read_unsigned(s, end, base);
}
