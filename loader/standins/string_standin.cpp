// Stand-in until loader/string.cpp exists: the string routines this part
// calls (the memory routines come from the image's own stand-in).
#include "loader/string.h"

extern "C" {
size_t strlen(const char *s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}
int strncmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            break;
    }
    return 0;
}
int strcmp(const char *a, const char *b) {
    return strncmp(a, b, (size_t)-1);
}
char *strchr(const char *s, int c) {
    for (; *s; s++)
        if (*s == (char)c)
            return const_cast<char *>(s);
    return nullptr;
}
char *strstr(const char *haystack, const char *needle) {
    size_t n = strlen(needle);
    for (; *haystack; haystack++)
        if (strncmp(haystack, needle, n) == 0)
            return const_cast<char *>(haystack);
    return n == 0 ? const_cast<char *>(haystack) : nullptr;
}
}
