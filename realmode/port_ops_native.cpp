// Plain port instructions.
#include "realmode/port_ops.h"

// Wraps the x86 IN and OUT instructions and collects them in the table that rm_main copies into
// rm_port_ops.
static uint8_t direct_inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "dN"(port));
    return v;
}

static void direct_outb(uint8_t v, uint16_t port) {
    asm volatile("outb %0, %1" : : "a"(v), "dN"(port));
}

static void direct_outw(uint16_t v, uint16_t port) {
    asm volatile("outw %0, %1" : : "a"(v), "dN"(port));
}

// The order must match the fields of rm_port_ops_table.
constinit const rm_port_ops_table rm_direct_port_ops = {direct_inb, direct_outb, direct_outw};
