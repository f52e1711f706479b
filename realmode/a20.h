// Opening the A20 address line.
#pragma once

#include <stdint.h>

// How hard rm_a20_enable tries: rounds of the three methods, and the probe
// passes after each. Host tests shorten them to run the failure path.
struct rm_a20_effort {
    uint16_t rounds;
    uint32_t short_probe, long_probe;
};
constexpr rm_a20_effort A20_EFFORT = {255, 32, 0x200000};

extern "C" {
extern rm_a20_effort rm_a20_tries; // A20_EFFORT
// Non-zero when the word at linear 0x200 and its alias at 0x100200 differ.
// The word is left as found.
int rm_a20_probe(uint32_t passes);
// 0 once the keyboard controller's buffers are empty, -1 when it does not
// respond.
int rm_kbc_drain(void);
// 0 when A20 is on, -1 when every method failed.
int rm_a20_enable(void);
}
