// COM1 output of the sample core, also compiled into the boot tests' shim
// and hand-over probe. It programs the UART itself and relies on nothing a
// loader set up.
#pragma once

void serial_init();
void serial_putc(char c);
void serial_write(const char *text);
