// Setup console: the BIOS teletype, and the serial port once set up.
#pragma once

#include <stdint.h>

extern "C" {
// Base port of the serial console; 0 while there is none.
extern uint32_t rm_serial_base;

// One character on the BIOS teletype only (usable before the port
// operations and the serial console exist).
void rm_bios_putchar(char c);
void rm_putchar(char c);
void rm_puts(const char *s);
int rm_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
