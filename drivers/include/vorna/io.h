// Port I/O instructions.
#pragma once

#include "vorna/types.h"

// Wraps the x86 port instructions for single values of 8, 16 and 32 bits and for repeated 8- and
// 16-bit transfers. The port is cut to 16 bits, and volatile keeps the compiler from dropping a
// read whose value is unused.
static inline u8 inb(unsigned long port) {
    u8 v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"((u16)port));
    return v;
}
static inline u16 inw(unsigned long port) {
    u16 v;
    asm volatile("inw %w1, %0" : "=a"(v) : "Nd"((u16)port));
    return v;
}
static inline u32 inl(unsigned long port) {
    u32 v;
    asm volatile("inl %w1, %0" : "=a"(v) : "Nd"((u16)port));
    return v;
}
static inline void outb(u8 v, unsigned long port) {
    asm volatile("outb %0, %w1" : : "a"(v), "Nd"((u16)port));
}
static inline void outw(u16 v, unsigned long port) {
    asm volatile("outw %0, %w1" : : "a"(v), "Nd"((u16)port));
}
static inline void outl(u32 v, unsigned long port) {
    asm volatile("outl %0, %w1" : : "a"(v), "Nd"((u16)port));
}
// The instruction advances dst and counts down to zero, hence the read-write operands; the memory
// clobber tells the compiler that the buffer changed.
static inline void insb(unsigned long port, void *dst, unsigned long count) {
    asm volatile("rep insb" : "+D"(dst), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void insw(unsigned long port, void *dst, unsigned long count) {
    asm volatile("rep insw" : "+D"(dst), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void outsb(unsigned long port, const void *src, unsigned long count) {
    asm volatile("rep outsb" : "+S"(src), "+c"(count) : "d"((u16)port) : "memory");
}
// count is in 16-bit words, so src must hold 2 * count bytes.
static inline void outsw(unsigned long port, const void *src, unsigned long count) {
    asm volatile("rep outsw" : "+S"(src), "+c"(count) : "d"((u16)port) : "memory");
}
