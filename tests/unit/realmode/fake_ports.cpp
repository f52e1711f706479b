// Scripted I/O ports behind the setup code's port operations.
#include "tests/unit/realmode/fake_ports.h"

#include "realmode/port_ops.h"

#include <algorithm>

// Logs port traffic in one shared state and lets a test script the answers. The code under test
// enters through rm_direct_port_ops: a read is logged and then answered by the port's reader, a
// write is logged and then handed to the write hook, where install_uart adds its device model.
static fake_ports_state state;

fake_ports_state &fake_ports() {
    return state;
}
void fake_ports_reset() {
    state = fake_ports_state{};
}

std::vector<port_write> port_writes() {
    return state.writes;
}

bool port_touched(uint16_t port) {
    return std::any_of(state.writes.begin(), state.writes.end(),
                       [&](const port_write &w) { return w.port == port; }) ||
           std::find(state.reads.begin(), state.reads.end(), port) != state.reads.end();
}

static uint8_t fake_inb(uint16_t port) {
    state.reads.push_back(port);
    auto r = state.readers.find(port);
    return r != state.readers.end() ? r->second() : 0xff;
}

static void fake_outb(uint8_t v, uint16_t port) {
    // The early return keeps delay writes out of the log and away from the hook, so they never
    // make port_touched(0x80) true.
    if (port == 0x80) {
        state.delays++;
        return;
    }
    state.writes.push_back({port, v, false});
    if (state.on_write_byte)
        state.on_write_byte(port, v);
}

static void fake_outw(uint16_t v, uint16_t port) {
    state.writes.push_back({port, v, true});
    if (state.on_write_word)
        state.on_write_word(port, v);
}

const rm_port_ops_table rm_direct_port_ops = {fake_inb, fake_outb, fake_outw};

// The handlers refer to uart itself, so it must outlive them.
void install_uart(fake_uart &uart) {
    uint16_t b = uart.base;
    state.readers[b + 0] = [&uart] { return uart.dll; };
    state.readers[b + 1] = [&uart] { return uart.dlh; };
    state.readers[b + 3] = [&uart] { return uart.lcr; };
    state.readers[b + 5] = [] { return uint8_t(0x60); }; // transmitter empty
    // Chaining the earlier hook lets several models share the ports; assigning on_write_byte
    // afterwards would cut them all off.
    auto previous = state.on_write_byte;
    state.on_write_byte = [&uart, b, previous](uint16_t port, uint8_t v) {
        if (previous)
            previous(port, v);
        // With lcr 0x83, writing 1 to base and 0 to base + 1 gives divisor 1; with lcr 0x03, a
        // byte to base is sent.
        bool dlab = uart.lcr & 0x80;
        if (port == b + 3)
            uart.lcr = v;
        else if (port == b + 0 && dlab)
            uart.dll = v;
        else if (port == b + 1 && dlab)
            uart.dlh = v;
        else if (port == b + 0)
            uart.sent.push_back(v);
    };
}
