// Scripted BIOS behind rm_bios_call for the setup code's host tests.
#include "tests/unit/realmode/fake_bios.h"

#include <cstdio>
#include <cstdlib>

// Takes each BIOS call, logs it, then either appends AL to the teletype text or lets the handler
// for that interrupt edit a copy of the registers, which goes back through out. tty_text() and
// bios_calls() filter what was gathered since the last reset.
static fake_bios_state state;

fake_bios_state &fake_bios() {
    return state;
}
void fake_bios_reset() {
    state = fake_bios_state{};
}

static bool is_teletype(uint8_t int_no, const rm_regs &r) {
    return int_no == 0x10 && r.ah == 0x0e;
}

// The BIOS's string instructions (its block copies into the caller's
// buffers) run with the direction flag the caller leaves: with DF set they
// would run downwards from the buffer's start, over the memory below it.
// Such a call ends the run.
constexpr uint32_t EFLAGS_DF = 1u << 10;

void rm_bios_call(uint8_t int_no, const rm_regs *in, rm_regs *out) {
    rm_regs r = *in;
    state.calls.push_back({int_no, r});
    if (r.eflags & EFLAGS_DF) {
        std::fprintf(stderr, "INT %02Xh, AX %04X: entered with the direction flag set\n", int_no,
                     r.ax);
        std::abort();
    }
    if (is_teletype(int_no, r)) {
        state.tty += char(r.al);
    } else {
        auto h = state.on.find(int_no);
        if (h != state.on.end())
            h->second(r);
    }
    if (out)
        *out = r;
}

std::string tty_text() {
    std::string s;
    for (char c : state.tty)
        if (c != '\r')
            s += c;
    return s;
}

std::vector<rm_regs> bios_calls(uint8_t int_no, int ah) {
    std::vector<rm_regs> v;
    for (const auto &c : state.calls)
        if (c.int_no == int_no && !is_teletype(int_no, c.in) && (ah < 0 || c.in.ah == ah))
            v.push_back(c.in);
    return v;
}
