// The setup code's formatter: 32-bit numbers, no output bound.
#pragma once

#include <stdarg.h>

extern "C" {
int rm_vsprintf(char *buf, const char *fmt, va_list args);
int rm_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
}
