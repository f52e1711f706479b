// Stand-in until loader/console.cpp exists: no output, and a fatal error
// halts for good.
#include "loader/console.h"

extern "C" {
void early_console_write(const char *) {}
void early_console_write_hex(uint64_t) {}
void print_warning(const char *) {}
void fatal_error(const char *) {
    for (;;)
        asm volatile("hlt");
}
}
