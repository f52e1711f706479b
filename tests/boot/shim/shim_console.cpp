// The shim's COM1 output: its "shim: key=value" lines and its failure exit.
#include "shim_console.h"

namespace {
constexpr uint16_t COM1 = 0x3f8;
constexpr uint8_t SHIM_EXIT_ERROR = 0x12;

void outb(uint16_t port, uint8_t v) {
    asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
uint8_t inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void putc(char c) {
    for (int i = 0; i < 100000 && !(inb(COM1 + 5) & 0x20); i++) {
    }
    outb(COM1, static_cast<uint8_t>(c));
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
    asm volatile("outl %0, %1" : : "a"(uint32_t{SHIM_EXIT_ERROR}), "Nd"(uint16_t{0xf4}));
    for (;;)
        asm volatile("cli; hlt");
}
