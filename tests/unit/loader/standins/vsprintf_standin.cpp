// Stand-in for the stub's formatter, built only while
// firmware_stub/vsprintf.cpp is absent.
#include "firmware_stub/vsprintf.h"

#include <cstdio>

int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    return std::vsnprintf(buf, size, fmt, ap);
}
