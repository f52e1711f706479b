// COM1 output of the sample core. The core programs the UART itself and
// relies on nothing a loader set up.
#pragma once

void serial_init();
void serial_putc(char c);
void serial_write(const char *text);
