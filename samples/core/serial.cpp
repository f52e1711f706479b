// COM1 set-up and output of the sample core, with a bounded wait for the transmitter.
#include "serial.h"

#include "port_io.h"

namespace {
constexpr uint16_t COM1 = 0x3f8;
constexpr uint16_t REG_DATA = 0, REG_IER = 1, REG_FCR = 2, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5;
constexpr uint8_t LCR_DLAB = 0x80, LCR_8N1 = 0x03, LSR_THR_EMPTY = 0x20;
} // namespace

void serial_init() {
    outb(COM1 + REG_IER, 0);
    outb(COM1 + REG_LCR, LCR_DLAB);
    outb(COM1 + 0, 1); // divisor 1: 115200 baud
    outb(COM1 + 1, 0);
    outb(COM1 + REG_LCR, LCR_8N1);
    outb(COM1 + REG_FCR, 0x07); // FIFOs on and cleared
    outb(COM1 + REG_MCR, 0x03); // DTR, RTS
}

void serial_putc(char c) {
    // Bounded wait: a missing UART must not hang the core before it exits.
    for (int i = 0; i < 100000 && !(inb(COM1 + REG_LSR) & LSR_THR_EMPTY); i++) {
    }
    outb(COM1 + REG_DATA, static_cast<uint8_t>(c));
}

void serial_write(const char *text) {
    while (*text) {
        if (*text == '\n')
            serial_putc('\r');
        serial_putc(*text++);
    }
}
