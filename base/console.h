// Port access and the loader's early console: a serial UART chosen on the
// command line and the VGA text screen described by boot_params, and the
// reporting primitives built on them.
#pragma once

#include <stdint.h>

#include "base/port_io.h"

// Every port access of the loader goes through this table, so that a guest
// whose hypervisor must see each access can replace the operations.
struct port_access_ops {
    uint8_t (*read_byte)(uint16_t port);
    void (*write_byte)(uint8_t value, uint16_t port);
    void (*write_word)(uint16_t value, uint16_t port);
};

extern "C" {
// Empty until the extraction routine installs port_read_byte and friends.
extern port_access_ops port_access_table;

// I/O base of the serial console; 0 = no serial output.
extern int serial_base_port;
// Size of the VGA text screen; 0 in either = no screen output.
extern int screen_cols;
extern int screen_lines;
extern uint8_t *text_video_mem;
// CRT controller index port; its data port is the next one.
extern int vga_crtc_port;

// Waits (bounded) for the transmitter, then sends one byte.
void serial_send_char(uint8_t byte);
// Programs the UART at `port` for 8N1 at `baud` and makes it the console. A
// baud that gives no divisor (0, or above 115200) runs it at 9600.
void serial_port_init(int port, uint64_t baud);
// Chooses the serial console from "earlyprintk", else from "console".
void setup_early_console(void);

// Writes to the serial console and the text screen, whichever is set up. The
// cursor lives in screen_info of active_boot_params.
void early_console_write(const char *text);
void text_screen_scroll(void);
// At least `min_digits` digits (at most 79) in `base` (2 to 16).
void early_console_write_number(uint64_t value, int base, int min_digits);
void early_console_write_hex(uint64_t value);
void early_console_write_decimal(uint64_t value);

void print_warning(const char *message);
[[noreturn]] void fatal_error(const char *message);
// Formats into a static 1024-byte buffer and drops one trailing newline.
[[noreturn]] void fatal_error_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
}
