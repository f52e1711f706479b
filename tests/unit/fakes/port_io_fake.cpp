// Host side of the port-I/O seam: the access log and the test's read handler.
#include "tests/unit/fakes/port_io_fake.h"

// Stands in for the I/O ports: accesses are logged in order in one static state, while optional
// test handlers answer reads and react to byte writes.
static port_fake_state state;

port_fake_state &port_fake() {
    return state;
}
void port_fake_reset() {
    state = port_fake_state{};
}

std::string port_fake_written(uint16_t port) {
    std::string out;
    // Word writes have a kind of their own and are left out of the text.
    for (const port_access &a : state.log)
        if (a.kind == port_access::write_byte && a.port == port)
            out += static_cast<char>(a.value);
    return out;
}

extern "C" {

uint8_t port_read_byte(uint16_t port) {
    uint8_t value = state.on_read ? state.on_read(port) : 0xff;
    state.log.push_back({port_access::read_byte, port, value});
    return value;
}

void port_write_byte(uint8_t value, uint16_t port) {
    // Logged first, so the handler already finds this write in the log.
    state.log.push_back({port_access::write_byte, port, value});
    if (state.on_write)
        state.on_write(port, value);
}

void port_write_word(uint16_t value, uint16_t port) {
    state.log.push_back({port_access::write_word, port, value});
}
}
