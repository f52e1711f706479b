// The stub's formatter (only what the loader's formatted fatal error needs).
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into buf (at most size - 1 characters and a NUL); returns the length
// of the full output.
int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
