// A copy of unknown length: the compiler calls memcpy.
#include "vorna/module.h"

extern "C" {
void copy_frame(char *dst, const char *src, unsigned long n) {
    __builtin_memcpy(dst, src, n);
}
static int bad_init(void) {
    return 0;
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
