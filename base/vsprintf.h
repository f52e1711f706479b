// Bounded printf-style formatting for the stub's messages, its command-line
// conversion and the loader's formatted fatal errors.
//
// Conversions: c s d i o u x X p, flags - + space # 0, width and precision
// (digits or *), length modifiers hh h l ll. With l, %s and %c take UTF-16
// text and write it as UTF-8. Any other conversion character ends the output.
// Never stores past `size`, terminates the text whenever `size` is not 0, and
// returns the length the complete output would have had (at most INT32_MAX),
// so a result >= size means the text was cut. `buf` may be null when `size`
// is 0. The caller's `ap` is copied, not consumed.
#pragma once

#include <stdarg.h>
#include <stddef.h>

extern "C" {
int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int stub_snprintf(char *buf, size_t size, const char *fmt, ...);
}
