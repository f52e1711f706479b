// The compiler's own calls for block copies and fills.
#include "realmode/string_ops.h"

extern "C" {
void *memcpy(void *dst, const void *src, size_t n) {
    return rm_memcpy(dst, src, n);
}
void *memset(void *dst, int c, size_t n) {
    return rm_memset(dst, c, n);
}
}
