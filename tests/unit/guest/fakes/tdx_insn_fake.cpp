// The scripted TDX module behind the TDCALL seam.
#include "tests/unit/guest/fakes/tdx_insn_fake.h"

namespace {

// Both TDCALL entry points go through run_module, which logs the call and then lets the test's
// handler answer; they differ in whether register changes travel back to the caller.
tdx_fake_state state;

uint64_t run_module(uint64_t leaf, tdx_module_args &regs, bool saved_regs) {
    // Logged before the handler runs, so the record keeps the registers as passed even if the
    // handler changes them.
    state.calls.push_back({leaf, regs, saved_regs});
    return state.module ? state.module(leaf, regs) : 0;
}

} // namespace

tdx_fake_state &tdx_fake() {
    return state;
}

void tdx_fake_reset() {
    state = tdx_fake_state{};
}

extern "C" {

uint64_t tdcall_basic(uint64_t leaf, const tdx_module_args *args) {
    tdx_module_args regs{};
    regs.rcx = args->rcx;
    regs.rdx = args->rdx;
    regs.r8 = args->r8;
    regs.r9 = args->r9;
    regs.r10 = args->r10;
    regs.r11 = args->r11;
    return run_module(leaf, regs, false);
}

uint64_t tdcall_saved_regs(uint64_t leaf, tdx_module_args *args) {
    tdx_module_args regs = *args;
    uint64_t status = run_module(leaf, regs, true);
    *args = regs;
    return status;
}
}
