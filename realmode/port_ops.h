// Every port access of the setup code goes through this record, so that
// another set of operations can stand in for the plain IN and OUT
// instructions (host tests put simulated devices there).
#pragma once

#include <stdint.h>

struct rm_port_ops_table {
    uint8_t (*read_byte)(uint16_t port);
    void (*write_byte)(uint8_t value, uint16_t port);
    void (*write_word)(uint16_t value, uint16_t port);
};

extern "C" {
extern rm_port_ops_table rm_port_ops;
// Plain port instructions (port_ops_native.cpp).
extern const rm_port_ops_table rm_direct_port_ops;

// A write to the unused diagnostic port, long enough for slow devices.
void rm_io_delay(void);
}

inline uint8_t rm_inb(uint16_t port) {
    return rm_port_ops.read_byte(port);
}
inline void rm_outb(uint8_t v, uint16_t port) {
    rm_port_ops.write_byte(v, port);
}
inline void rm_outw(uint16_t v, uint16_t port) {
    rm_port_ops.write_word(v, port);
}
