// Loader messages on the early console.
#pragma once

#include <stdint.h>

extern "C" {
void early_console_write(const char *text);
// 16 lowercase hexadecimal digits.
void early_console_write_hex(uint64_t value);
void print_warning(const char *message);
[[noreturn]] void fatal_error(const char *message);
}
