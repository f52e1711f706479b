// Scripted BIOS for host tests: rm_bios_call hands each call to the
// handler registered for its interrupt number (none: registers come back
// unchanged, so CF stays set). Teletype output is collected as text; a
// call entered with the direction flag set ends the run.
#pragma once

#include "realmode/bios_call.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct bios_call_record {
    uint8_t int_no;
    rm_regs in;
};

struct fake_bios_state {
    std::map<uint8_t, std::function<void(rm_regs &)>> on;
    std::vector<bios_call_record> calls; // every call, teletype included
    std::string tty;                     // INT 10h AH=0Eh characters
};

fake_bios_state &fake_bios();
void fake_bios_reset();

// Teletype text without the CR that precedes each LF.
std::string tty_text();
// Calls of one interrupt (and AH, when ah >= 0) other than teletype output.
std::vector<rm_regs> bios_calls(uint8_t int_no, int ah = -1);
