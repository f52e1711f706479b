// Seam for the TDCALL instruction. The image links tdx_insn_native.S; host
// tests link a scripted TDX module (tests/unit/guest/fakes/tdx_insn_fake.cpp).
#pragma once

#include "guest/tdx.h"

extern "C" {
// TDCALL `leaf` with RCX, RDX and R8-R11 taken from the record; nothing is
// written back. Returns RAX, the TDX module's status (0 = success).
uint64_t tdcall_basic(uint64_t leaf, const tdx_module_args *args);
// TDCALL `leaf` with all thirteen registers taken from the record and
// written back to it afterwards. Returns RAX.
uint64_t tdcall_saved_regs(uint64_t leaf, tdx_module_args *args);
}
