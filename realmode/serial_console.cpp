// Serial console set-up from the "earlyprintk" and "console" options.
#include "realmode/serial_console.h"

#include "base/uart_divisor.h"
#include "realmode/cmdline.h"
#include "realmode/console.h"
#include "realmode/port_ops.h"
#include "realmode/string_ops.h"

// Picks a serial port from the command line and programs its UART. rm_console_init tries
// "earlyprintk" first and turns to "console" only when that gave no port. Both parsers end in
// rm_serial_init, which records the port in rm_serial_base once the line is configured.
constexpr uint16_t UART_DLL = 0;
// Offset 1 is shared: it reaches the divisor's high byte while DLAB is set and the interrupt
// enable register otherwise.
constexpr uint16_t UART_DLH = 1;
constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_FCR = 2;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint16_t COM1 = 0x3f8;
constexpr uint16_t COM2 = 0x2f8;

void rm_serial_init(uint16_t port, int baud) {
    // Negative rates become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    uint32_t divisor = uart_divisor_for(baud > 0 ? uint32_t(baud) : 0);

    rm_outb(0x03, port + UART_LCR); // 8 data bits, no parity, 1 stop bit
    rm_outb(0x00, port + UART_IER); // no interrupts
    rm_outb(0x00, port + UART_FCR); // FIFO off
    rm_outb(0x03, port + UART_MCR); // DTR and RTS
    uint8_t lcr = rm_inb(port + UART_LCR);
    rm_outb(lcr | UART_LCR_DLAB, port + UART_LCR);
    rm_outb(uint8_t(divisor), port + UART_DLL);
    rm_outb(uint8_t(divisor >> 8), port + UART_DLH);
    // DLAB must be cleared again, or bytes meant for transmission would land in the divisor latch.
    rm_outb(lcr & ~UART_LCR_DLAB, port + UART_LCR);
    rm_serial_base = port;
}

static bool starts_with(const char *s, const char *prefix) {
    size_t n = rm_strnlen(prefix, 64);
    return rm_strncmp(s, prefix, n) == 0;
}

// "earlyprintk=[serial[,0xPORT|,ttySn]][,baud]" and the bare ttySn form.
static bool console_from_earlyprintk(uint32_t cmdline) {
    char arg[32];
    if (rm_cmdline_value(cmdline, "earlyprintk", arg, sizeof(arg)) <= 0)
        return false;

    // Port 0 means none chosen yet. For "ttyS1,115200" the unit selects COM2, pos moves past the
    // comma and the rate is read from "115200".
    uint16_t port = 0;
    const char *pos = arg;
    bool numbered = false;
    if (starts_with(arg, "serial")) {
        pos = arg + 6;
        port = COM1;
        if (*pos == ',') {
            ++pos;
            if (pos[0] == '0' && pos[1] == 'x') {
                numbered = true;
                const char *e;
                port = uint16_t(parse_unsigned_auto(pos, &e, 16));
                // An end pointer just after "0x" means no digits followed, so COM1 is used.
                if (port == 0 || e == pos + 2)
                    port = COM1;
                else
                    pos = e;
            }
        }
    } else if (*pos == ',') {
        ++pos;
    }

    // An explicit port number rules out a ttyS name; after plain "serial," the name replaces the
    // COM1 default.
    if (!numbered && starts_with(pos, "ttyS")) {
        // Units other than 1 select COM1.
        port = pos[4] == '1' ? COM2 : COM1;
        pos += 4;
        if (*pos) // "ttyS" at the very end has no unit byte to step over
            ++pos;
    }

    if (*pos == ',')
        ++pos;
    int baud = int(parse_unsigned_auto(pos, nullptr, 0));
    if (!baud)
        baud = UART_DEFAULT_BAUD;

    // A value naming no serial port, such as "vga", returns false so that the "console" option is
    // still tried.
    if (!port)
        return false;
    rm_serial_init(port, baud);
    return true;
}

// The rate a UART already runs at, from its divisor latch; 0 when unusable.
static int probe_baud(uint16_t port) {
    // The line control value is saved and written back, so probing leaves the line format as it
    // was.
    uint8_t lcr = rm_inb(port + UART_LCR);
    rm_outb(lcr | UART_LCR_DLAB, port + UART_LCR);
    uint32_t divisor = rm_inb(port + UART_DLL);
    divisor |= uint32_t(rm_inb(port + UART_DLH)) << 8;
    rm_outb(lcr, port + UART_LCR);
    return divisor ? int(UART_CLOCK_BAUD / divisor) : 0;
}

// "console=uart8250,io,PORT[,baud]" or "console=uart,io,PORT[,baud]".
static void console_from_console_option(uint32_t cmdline) {
    char arg[64];
    if (rm_cmdline_value(cmdline, "console", arg, sizeof(arg)) <= 0)
        return;
    const char *e;
    // The offsets 12 and 8 are the prefix lengths, leaving e at the port number.
    if (starts_with(arg, "uart8250,io,"))
        e = arg + 12;
    else if (starts_with(arg, "uart,io,"))
        e = arg + 8;
    else
        return;

    uint16_t port = uint16_t(parse_unsigned_auto(e, &e, 0));
    int baud;
    // Without a rate, the one the UART already runs at is kept; a probe result of 0 falls to
    // rm_serial_init's default.
    if (*e == ',')
        baud = int(parse_unsigned_auto(e + 1, &e, 0));
    else
        baud = probe_baud(port);
    if (port)
        rm_serial_init(port, baud);
}

void rm_console_init(void) {
    uint32_t cmdline = rm_cmdline_ptr();
    if (!console_from_earlyprintk(cmdline))
        console_from_console_option(cmdline);
}
