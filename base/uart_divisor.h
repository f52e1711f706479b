// The divisor-latch value that both serial consoles (the loader's and the
// real-mode setup code's) program for a requested speed.
#pragma once

#include <stdint.h>

constexpr uint32_t UART_CLOCK_BAUD = 115200;
constexpr uint32_t UART_DEFAULT_BAUD = 9600;

// 115200 / baud. A speed that gives no divisor (0, or anything above
// 115200) runs the UART at 9600 baud, as a missing speed does: a latch of 0
// stops the UART's clock, and the console that was asked for stays on.
// The division is 32-bit, which the 16-bit build does without a helper.
constexpr uint32_t uart_divisor_for(uint64_t baud) {
    if (baud == 0 || baud > UART_CLOCK_BAUD)
        baud = UART_DEFAULT_BAUD;
    return UART_CLOCK_BAUD / static_cast<uint32_t>(baud);
}

static_assert(uart_divisor_for(115200) == 1 && uart_divisor_for(9600) == 12);
static_assert(uart_divisor_for(0) == 12 && uart_divisor_for(230400) == 12);
