// Port access and COM1 output of the 32-bit boot-test programs (the shim and
// the hand-over probe), which link nothing of the image.
#pragma once

#include <stdint.h>

constexpr uint16_t COM1 = 0x3f8;
// The isa-debug-exit device the boot tests give QEMU: a write ends the run.
constexpr uint16_t DEBUG_EXIT_PORT = 0xf4;

inline void outb(uint16_t port, uint8_t v) {
    asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
inline void outl(uint16_t port, uint32_t v) {
    asm volatile("outl %0, %1" : : "a"(v), "Nd"(port));
}
inline uint8_t inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

// One character to COM1. The wait for the transmitter is bounded: a missing
// UART must not hang the boot test.
inline void com1_putc(char c) {
    for (int i = 0; i < 100000 && !(inb(COM1 + 5) & 0x20); i++) {
    }
    outb(COM1, static_cast<uint8_t>(c));
}
