// Simulated I/O ports behind rm_direct_port_ops: reads ask a per-port
// handler (0xff, a floating bus, without one), writes are logged and may
// drive a device model.
#pragma once

#include <functional>
#include <map>
#include <stdint.h>
#include <vector>

struct port_write {
    uint16_t port;
    uint16_t value;
    bool word;
    bool operator==(const port_write &) const = default;
};

struct fake_ports_state {
    std::map<uint16_t, std::function<uint8_t()>> readers;
    std::function<void(uint16_t port, uint8_t value)> on_write_byte;
    std::function<void(uint16_t port, uint16_t value)> on_write_word;
    std::vector<port_write> writes; // all but the delay port's
    uint64_t delays = 0;            // writes to the delay port 0x80
    std::vector<uint16_t> reads;
};

fake_ports_state &fake_ports();
void fake_ports_reset();
std::vector<port_write> port_writes();
bool port_touched(uint16_t port); // read or written

// A UART at base whose transmitter is always empty; it records the divisor
// latch, the line control register and every character sent.
struct fake_uart {
    explicit fake_uart(uint16_t b = 0) : base(b) {}
    uint16_t base;
    uint8_t lcr = 0, dll = 0, dlh = 0;
    std::vector<uint8_t> sent;
    uint16_t divisor() const { return uint16_t(dll | (dlh << 8)); }
};
// Installs the UART model (the ports of one UART) into fake_ports().
void install_uart(fake_uart &uart);
