// Command-line lookups and number parsers shared by the loader and the stub.
#pragma once

#include <stdint.h>

extern "C" {
// Address of the command line of active_boot_params; 0 when there is none.
uint64_t command_line_address(void);
// Length of the value of the last word "option=value", or -1 when absent.
int find_option_value(const char *option, char *buffer, int buffer_size);
// 1-based position of the word equal to option, 0 when absent, -1 without
// a command line.
int find_option_flag(const char *option);

char *skip_whitespace(const char *text);
// Destructive tokeniser for a private copy of the command line.
char *split_next_param(char *text, char **param, char **value);

uint64_t parse_unsigned_auto(const char *text, char **end, unsigned int base);
// 0, -22 (no digits, trailing junk) or -34 (overflow).
int parse_unsigned_checked(const char *text, unsigned int base, uint64_t *out);
// A number with an optional K, M, G, T, P or E suffix.
uint64_t parse_size_suffix(const char *text, char **end);
}
