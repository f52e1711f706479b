// The C runtime that the static zstd library expects, reduced to what the
// image can offer. Its decompression context lives in a caller's workspace,
// so the allocator is never asked for memory on the image's paths; when it
// is (a context created without a workspace), it fails.
#include "base/console.h"

#include <stddef.h>

extern "C" {

void *malloc(size_t) {
    return nullptr;
}
void *calloc(size_t, size_t) {
    return nullptr;
}
void free(void *) {}

// A library function found its stack canary overwritten.
[[noreturn]] void __stack_chk_fail(void) {
    fatal_error("Stack protector: the decompressor's stack was overwritten");
}
}
