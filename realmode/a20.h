// Opening the A20 address line.
#pragma once

#include <stdint.h>

constexpr uint32_t A20_SHORT_PROBE = 32;
constexpr uint32_t A20_LONG_PROBE = 0x200000;

extern "C" {
// Non-zero when the word at linear 0x200 and its alias at 0x100200 differ.
// The word is left as found.
int rm_a20_probe(uint32_t passes);
// 0 once the keyboard controller's buffers are empty, -1 when it does not
// respond.
int rm_kbc_drain(void);
// 0 when A20 is on, -1 when every method failed.
int rm_a20_enable(void);
}
