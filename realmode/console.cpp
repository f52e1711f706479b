// The setup console: BIOS teletype and serial output, and the formatted print.
#include "realmode/console.h"

#include "realmode/bios_call.h"
#include "realmode/cpu_insn.h"
#include "realmode/format.h"
#include "realmode/port_ops.h"

#include <stdarg.h>

uint32_t rm_serial_base;

// The stack budget is 1 KiB in all, so the print buffer lives here.
static char print_buf[1024];

constexpr uint16_t UART_TX = 0;
constexpr uint16_t UART_LSR = 5;
constexpr uint8_t UART_LSR_THRE = 0x20;

void rm_bios_putchar(char c) {
    rm_regs r;
    rm_init_regs(&r);
    r.bx = 0x0007; // page 0, colour 7
    r.cx = 1;
    r.ah = 0x0e;
    r.al = uint8_t(c);
    rm_bios_call(0x10, &r, nullptr);
}

static void serial_putchar(char c) {
    uint16_t base = uint16_t(rm_serial_base);
    // A port that never reports an empty transmitter is written anyway.
    for (uint32_t n = 0xffff; n && !(rm_inb(base + UART_LSR) & UART_LSR_THRE); --n)
        rm_pause();
    rm_outb(uint8_t(c), base + UART_TX);
}

void rm_putchar(char c) {
    if (c == '\n')
        rm_putchar('\r');
    rm_bios_putchar(c);
    if (rm_serial_base)
        serial_putchar(c);
}

void rm_puts(const char *s) {
    while (*s)
        rm_putchar(*s++);
}

int rm_printf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = rm_vsprintf(print_buf, fmt, args);
    va_end(args);
    rm_puts(print_buf);
    return n;
}
