// Host side of the port-I/O seam: every access is logged, reads are answered
// by a handler the test sets (0xff, a floating bus, without one).
#pragma once

#include "base/port_io.h"

#include <functional>
#include <string>
#include <vector>

struct port_access {
    enum kind_t { read_byte, write_byte, write_word } kind;
    uint16_t port;
    uint16_t value;
    bool operator==(const port_access &) const = default;
};

struct port_fake_state {
    std::vector<port_access> log;
    std::function<uint8_t(uint16_t port)> on_read;
    std::function<void(uint16_t port, uint8_t value)> on_write;
};

port_fake_state &port_fake();
void port_fake_reset();
// The bytes written to one port, in order.
std::string port_fake_written(uint16_t port);
