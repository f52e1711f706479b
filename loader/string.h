// The loader's string and memory routines.
#pragma once

#include <stddef.h>

extern "C" {
void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *dest, int c, size_t n);
size_t strlen(const char *s);
int strncmp(const char *a, const char *b, size_t n);
int strcmp(const char *a, const char *b);
char *strstr(const char *haystack, const char *needle);
char *strchr(const char *s, int c);
}
