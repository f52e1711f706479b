// The shim's COM1 output: its "shim: key=value" lines and its failure exit.
#include "shim_console.h"

#include "samples/core/port_io.h"
#include "samples/core/serial.h"

namespace {
// Builds its report lines piece by piece with serial_write, passing numbers through console_hex;
// shim_fail writes its line and does not return.
constexpr uint8_t SHIM_EXIT_ERROR = 0x12;
} // namespace

void console_hex(uint64_t value) {
    serial_write("0x");
    int shift = 60;
    // The loop stops at shift 0, so zero still prints one digit: 0x0.
    while (shift > 0 && !((value >> shift) & 0xf))
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        serial_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

void say_hex(const char *key, uint64_t value) {
    serial_write("shim: ");
    serial_write(key);
    serial_write("=");
    console_hex(value);
    serial_write("\n");
}

void say_text(const char *key, const char *text) {
    serial_write("shim: ");
    serial_write(key);
    serial_write("=");
    serial_write(text);
    serial_write("\n");
}

void shim_fail(const char *what) {
    serial_write("shim: error: ");
    serial_write(what);
    serial_write("\n");
    // QEMU's debug exit device turns value v into exit code (v << 1) | 1, so 0x12 gives 37.
    outl(DEBUG_EXIT_PORT, SHIM_EXIT_ERROR);
    for (;;)
        asm volatile("cli; hlt");
}
