// The shim's COM1 output: its "shim: key=value" lines and its failure exit.
#include "shim_console.h"

#include "port_io32.h"

namespace {
constexpr uint8_t SHIM_EXIT_ERROR = 0x12;

void putc(char c) {
    com1_putc(c);
}
} // namespace

void console_init() {
    outb(COM1 + 1, 0);
    outb(COM1 + 3, 0x80);
    outb(COM1 + 0, 1); // 115200 baud
    outb(COM1 + 1, 0);
    outb(COM1 + 3, 0x03);
    outb(COM1 + 2, 0x07);
    outb(COM1 + 4, 0x03);
}

void console_text(const char *text) {
    for (; *text; text++) {
        if (*text == '\n')
            putc('\r');
        putc(*text);
    }
}

void console_hex(uint64_t value) {
    console_text("0x");
    int shift = 60;
    while (shift > 0 && !((value >> shift) & 0xf))
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

void say_hex(const char *key, uint64_t value) {
    console_text("shim: ");
    console_text(key);
    console_text("=");
    console_hex(value);
    console_text("\n");
}

void say_text(const char *key, const char *text) {
    console_text("shim: ");
    console_text(key);
    console_text("=");
    console_text(text);
    console_text("\n");
}

void shim_fail(const char *what) {
    console_text("shim: error: ");
    console_text(what);
    console_text("\n");
    outl(DEBUG_EXIT_PORT, SHIM_EXIT_ERROR);
    for (;;)
        asm volatile("cli; hlt");
}
