// Scripted TDX module behind the TDCALL seam: every call is logged with the
// registers the module was given, and a handler the test sets plays the
// module (success with nothing changed, without one).
#pragma once

#include "guest/tdx_insn.h"

#include <functional>
#include <vector>

struct tdcall_seen {
    uint64_t leaf;
    tdx_module_args args; // as given; for tdcall_basic only RCX-R11, the rest 0
    bool saved_regs;      // through tdcall_saved_regs
};

struct tdx_fake_state {
    std::vector<tdcall_seen> calls;
    // Returns RAX; changes to the registers reach the caller only through
    // tdcall_saved_regs.
    std::function<uint64_t(uint64_t leaf, tdx_module_args &regs)> module;
};

tdx_fake_state &tdx_fake();
void tdx_fake_reset();
