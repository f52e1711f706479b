// Serial console set-up from the "earlyprintk" and "console" options.
#pragma once

#include <stdint.h>

extern "C" {
void rm_console_init(void);
// Programs the UART for 8N1 at baud and makes it the serial console. A
// baud rate that gives no usable divisor (0, negative, above 115200) runs
// the port at 9600.
void rm_serial_init(uint16_t port, int baud);
}
