// Stand-in until loader/cmdline.cpp exists: there is never a command line.
#include "loader/cmdline.h"

extern "C" {
uint64_t command_line_address(void) {
    return 0;
}
int find_option_value(const char *, char *buffer, int size) {
    if (size > 0)
        buffer[0] = 0;
    return -1;
}
int find_option_flag(const char *) {
    return -1;
}
char *skip_whitespace(const char *text) {
    return const_cast<char *>(text);
}
char *split_next_param(char *text, char **param, char **value) {
    *param = text;
    *value = nullptr;
    while (*text)
        text++;
    return text;
}
uint64_t parse_unsigned_auto(const char *text, char **end, unsigned int) {
    if (end)
        *end = const_cast<char *>(text);
    return 0;
}
int parse_unsigned_checked(const char *, unsigned int, uint64_t *) {
    return -22;
}
uint64_t parse_size_suffix(const char *text, char **end) {
    if (end)
        *end = const_cast<char *>(text);
    return 0;
}
}
