// Native side of the port-instruction seam (base/port_io.h).
#include "base/port_io.h"

extern "C" {

uint8_t port_read_byte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void port_write_byte(uint8_t value, uint16_t port) {
    asm volatile("outb %0, %1" ::"a"(value), "Nd"(port));
}

void port_write_word(uint16_t value, uint16_t port) {
    asm volatile("outw %0, %1" ::"a"(value), "Nd"(port));
}
}
