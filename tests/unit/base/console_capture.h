// Test fixture piece: a serial console on the port fake at 0x3f8, so that a
// test reads back what the loader printed (CR of CR LF dropped).
#pragma once

#include "base/console.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#include <string>

constexpr uint16_t CAPTURE_PORT = 0x3f8;

inline void console_capture_start() {
    port_fake_reset();
    halt_fake_reset();
    port_access_table = {port_read_byte, port_write_byte, port_write_word};
    serial_base_port = CAPTURE_PORT;
    screen_cols = 0;
    screen_lines = 0;
}

inline std::string console_captured() {
    std::string out;
    for (char c : port_fake_written(CAPTURE_PORT))
        if (c != '\r')
            out += c;
    return out;
}

inline std::string fatal_text(const std::string &message) {
    return "\n\n" + message + "\n\n -- System halted";
}
