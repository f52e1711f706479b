// Port instructions for the sample core, and for the boot tests' 32-bit
// programs (the shim and the hand-over probe) that share its COM1 output.
#pragma once

#include <stdint.h>

inline void outb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline void outl(uint16_t port, uint32_t value) {
    asm volatile("outl %0, %1" : : "a"(value), "Nd"(port));
}

inline uint8_t inb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// The isa-debug-exit device the boot tests give QEMU: a write ends the run.
constexpr uint16_t DEBUG_EXIT_PORT = 0xf4;
