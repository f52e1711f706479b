// Kernel command-line scanning and number parsing, shared by the loader and
// the firmware stub. The lookups read the command line in place, at its
// physical address, and never change it; split_next_param tokenises a
// private, writable copy.
#pragma once

#include <stdint.h>

extern "C" {

// (ext_cmd_line_ptr << 32) | cmd_line_ptr of active_boot_params; 0 = none.
uint64_t command_line_address(void);

// A lookup reads words (runs of bytes above 0x20; 0x01-0x20 separate them)
// up to the NUL or the end of the 64 KiB window that starts at the address
// rounded down to 16 bytes, whichever comes first.

// Value of the last word "option=value": copies at most bufsize - 1 bytes of
// it plus a NUL into buffer and returns its full length, or -1 when no word
// matches (buffer then holds ""). Address 0: -1, buffer untouched. A buffer
// size of 0 or less never touches the buffer.
int find_option_value_in(uint64_t cmdline, const char *option, char *buffer, int bufsize);
// 1-based offset of the first word equal to option, 0 when there is none
// (a word cut by the window's end does not count), -1 for address 0.
int find_option_flag_in(uint64_t cmdline, const char *option);
int find_option_value(const char *option, char *buffer, int bufsize);
int find_option_flag(const char *option);

// First character without the white-space class bit.
char *skip_whitespace(const char *text);
// Splits off the next token of a writable text: param, and value after the
// first '=' (null when there is none), with double quotes removed. Writes
// NULs into the text; returns where the next token starts.
char *split_next_param(char *text, char **param, char **value);
// Whether the comma-separated list holds the word as one of its items.
bool list_has_word(const char *list, const char *word);

// Base 0 detects the base: "0x"/"0X" before a hex digit is 16, a leading 0
// is 8, else 10. Base 16 skips an optional "0x". Wraps silently on overflow.
// *end (when not null) receives the first character not parsed.
uint64_t parse_unsigned_auto(const char *text, char **end, unsigned base);
// A leading '-' negates.
int64_t parse_signed_auto(const char *text, char **end, unsigned base);
// Whole-text parse: an optional '+', digits, at most one trailing newline.
// 0 with *out set; -22 for no digits or trailing junk, -34 on overflow,
// *out untouched then.
int parse_unsigned_checked(const char *text, unsigned base, uint64_t *out);
// A number (base detected) with an optional K, M, G, T, P or E suffix in
// either case; a size beyond 64 bits reads as UINT64_MAX.
uint64_t parse_size_suffix(const char *text, char **end);
// One item of an integer list: 0 when no number is at *text, else the number
// (through *out when not null) is consumed and the result says what follows:
// 2 a ',' (stepped over), 3 a '-' (a range), 1 anything else.
int parse_int_item(char **text, int *out);
// Fills ints[1..n-1] from a list such as "1,3,5-8" and stores the number of
// values in ints[0]; n = 0 only counts. Returns the text position reached.
char *parse_int_list(const char *text, int n, int *ints);
}
