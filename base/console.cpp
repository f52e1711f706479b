// Port access defaults, the serial console chosen from the command line, the text screen and
// fatal_error.
#include "base/console.h"

#include "base/cmdline.h"
#include "base/halt.h"
#include "base/uart_divisor.h"
#include "boot/boot_params.h"

namespace {

// 16550 registers, as offsets from the base port.
enum : int {
    UART_TX = 0,
    UART_DLL = 0,
    UART_IER = 1,
    UART_DLM = 1,
    UART_FCR = 2,
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
};
constexpr uint8_t UART_LCR_8N1 = 0x03;
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint8_t UART_MCR_DTR_RTS = 0x03;
constexpr uint8_t UART_LSR_THRE = 0x20;

constexpr uint32_t serial_port_table[2] = {0x3f8, 0x2f8};

// Both text windows (0xb0000 and 0xb8000) are 32 KiB: 0x4000 cells.
constexpr int TEXT_WINDOW_CELLS = 0x4000;

uint8_t port_in(int port) {
    return port_access_table.read_byte(static_cast<uint16_t>(port));
}

void port_out(uint8_t value, int port) {
    port_access_table.write_byte(value, static_cast<uint16_t>(port));
}

bool starts_with(const char *text, const char *prefix) {
    while (*prefix)
        if (*text++ != *prefix++)
            return false;
    return true;
}

// The speed the UART is programmed for now, from its divisor latch; 0 when
// the latch holds 0.
uint64_t uart_current_baud(int port) {
    uint8_t lcr = port_in(port + UART_LCR);
    port_out(lcr | UART_LCR_DLAB, port + UART_LCR);
    unsigned divisor = port_in(port + UART_DLL);
    divisor |= unsigned(port_in(port + UART_DLM)) << 8;
    port_out(lcr, port + UART_LCR);
    return divisor ? UART_CLOCK_BAUD / divisor : 0;
}

// Serial console from "earlyprintk": serial[,0xPORT | ,ttySn][,baud] or
// ttySn[,baud]. Returns false when the option names no serial port.
bool console_from_earlyprintk() {
    char arg[32];
    if (find_option_value("earlyprintk", arg, sizeof arg) <= 0)
        return false;

    int port = 0;
    const char *p = arg;
    bool tty_allowed = true;
    if (starts_with(arg, "serial")) {
        port = serial_port_table[0];
        p = arg + 6;
        if (*p == ',') {
            ++p;
            if (starts_with(p, "0x")) {
                char *end;
                uint64_t given = parse_unsigned_auto(p, &end, 16);
                if (given) {
                    port = static_cast<int>(given);
                    p = end;
                }
                tty_allowed = false;
            }
        }
    } else if (*p == ',') {
        ++p;
    }

    if (tty_allowed && starts_with(p, "ttyS")) {
        port = serial_port_table[p[4] == '1' ? 1 : 0];
        p += 4;
        // "ttyS" may end the value; never step over its NUL.
        if (*p)
            ++p;
    }
    if (*p == ',')
        ++p;

    uint64_t baud = parse_unsigned_auto(p, nullptr, 0);
    if (baud == 0)
        baud = UART_DEFAULT_BAUD;
    if (!port)
        return false;
    serial_port_init(port, baud);
    return true;
}

// Serial console from "console=uart8250,io,PORT[,baud]" or "uart,io,...";
// without a baud the UART keeps its current speed.
void console_from_console_option() {
    char arg[64];
    if (find_option_value("console", arg, sizeof arg) <= 0)
        return;

    const char *p;
    if (starts_with(arg, "uart8250,io,"))
        p = arg + 12;
    else if (starts_with(arg, "uart,io,"))
        p = arg + 8;
    else
        return;

    char *end;
    int port = static_cast<int>(parse_unsigned_auto(p, &end, 0));
    if (!port)
        return;
    uint64_t baud =
        *end == ',' ? parse_unsigned_auto(end + 1, nullptr, 0) : uart_current_baud(port);
    serial_port_init(port, baud);
}

// Lines that fit the text window with the recorded width; a record that
// claims more would have the cursor walk out of video memory.
int usable_screen_lines() {
    if (screen_cols <= 0 || screen_lines <= 0)
        return 0;
    int fit = TEXT_WINDOW_CELLS / screen_cols;
    return screen_lines < fit ? screen_lines : fit;
}

void write_to_screen(const char *text) {
    int cols = screen_cols;
    int lines = usable_screen_lines();
    if (lines == 0)
        return;

    screen_info &si = active_boot_params->screen_info;
    // The cursor comes from the record; keep it on the screen.
    int x = si.orig_x < cols ? si.orig_x : cols - 1;
    int y = si.orig_y < lines ? si.orig_y : lines - 1;

    for (const char *s = text; *s; ++s) {
        if (*s != '\n') {
            text_video_mem[2 * (cols * y + x)] = static_cast<uint8_t>(*s);
            if (++x < cols)
                continue;
        }
        x = 0;
        if (y + 1 < lines)
            ++y;
        else
            text_screen_scroll();
    }

    si.orig_x = static_cast<uint8_t>(x);
    si.orig_y = static_cast<uint8_t>(y);

    int pos = cols * y + x;
    port_out(14, vga_crtc_port);
    port_out(static_cast<uint8_t>(pos >> 8), vga_crtc_port + 1);
    port_out(15, vga_crtc_port);
    port_out(static_cast<uint8_t>(pos), vga_crtc_port + 1);
}

} // namespace

extern "C" {

constinit port_access_ops port_access_table = {};

// Kept in initialised data so that it reads 0 before the zero-initialised
// data has been cleared.
__attribute__((section(".data"))) int serial_base_port = 0;
int screen_cols;
int screen_lines;
uint8_t *text_video_mem;
int vga_crtc_port;

void serial_send_char(uint8_t byte) {
    unsigned timeout = 0xffff;
    while ((port_in(serial_base_port + UART_LSR) & UART_LSR_THRE) == 0 && --timeout)
        asm volatile("pause");
    port_out(byte, serial_base_port + UART_TX);
}

void serial_port_init(int port, uint64_t baud) {
    port_out(UART_LCR_8N1, port + UART_LCR);
    port_out(0, port + UART_IER);
    port_out(0, port + UART_FCR);
    port_out(UART_MCR_DTR_RTS, port + UART_MCR);

    uint32_t divisor = uart_divisor_for(baud);
    uint8_t lcr = port_in(port + UART_LCR);
    port_out(lcr | UART_LCR_DLAB, port + UART_LCR);
    port_out(static_cast<uint8_t>(divisor), port + UART_DLL);
    port_out(static_cast<uint8_t>(divisor >> 8), port + UART_DLM);
    port_out(lcr & ~UART_LCR_DLAB, port + UART_LCR);

    serial_base_port = port;
}

void setup_early_console(void) {
    if (console_from_earlyprintk())
        return;
    if (serial_base_port)
        return;
    console_from_console_option();
}

void early_console_write(const char *text) {
    if (serial_base_port) {
        for (const char *s = text; *s; ++s) {
            if (*s == '\n')
                serial_send_char('\r');
            serial_send_char(static_cast<uint8_t>(*s));
        }
    }
    write_to_screen(text);
}

void text_screen_scroll(void) {
    int cols = screen_cols;
    int lines = usable_screen_lines();
    if (lines == 0)
        return;
    __builtin_memmove(text_video_mem, text_video_mem + 2 * cols, 2 * cols * (lines - 1));
    for (int cell = cols * (lines - 1); cell < cols * lines; ++cell)
        text_video_mem[2 * cell] = ' ';
}

void early_console_write_number(uint64_t value, int base, int min_digits) {
    if (base < 2)
        return;
    char digits[80];
    char *p = digits + sizeof digits - 1;
    *p = 0;
    int produced = 0;
    uint64_t b = static_cast<uint64_t>(base);
    bool more;
    do {
        unsigned d = static_cast<unsigned>(value % b);
        *--p = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        ++produced;
        more = value >= b || produced < min_digits;
        value /= b;
    } while (more && p > digits);
    early_console_write(p);
}

void early_console_write_hex(uint64_t value) {
    early_console_write_number(value, 16, 16);
}

void early_console_write_decimal(uint64_t value) {
    early_console_write_number(value, 10, 1);
}

void print_warning(const char *message) {
    early_console_write("\n\n");
    early_console_write(message);
    early_console_write("\n\n");
}

void fatal_error(const char *message) {
    print_warning(message);
    early_console_write(" -- System halted");
    halt_forever();
}
}
