// Command-line lookups and number parsing (only what the console needs).
#pragma once

#include <stdint.h>

extern "C" {
// Copies the value of the last word "option=value" into buffer (cut to
// size - 1 characters, NUL-terminated); returns the value's full length, or
// -1 when no such word or no command line exists.
int find_option_value(const char *option, char *buffer, int size);

// Digits in `base` (0: "0x" hexadecimal, leading 0 octal, else decimal; 16:
// optional "0x"); stores the first unparsed character in *end when end is set.
uint64_t parse_unsigned_auto(const char *text, char **end, unsigned int base);
}
