// The exception frame: what the loader's entry stubs (loader/idt_entry.S)
// build and hand to a handler, the #VC handlers of the guest support among
// them.
#pragma once

#include "base/pt_regs_layout.h"

#include <stddef.h>
#include <stdint.h>

// The frame every entry stub builds: the general registers it pushed, the
// error code (0 for an NMI), then what the processor pushed.
struct pt_regs {
    uint64_t r15, r14, r13, r12, bp, bx, r11, r10, r9, r8, ax, cx, dx, si, di;
    uint64_t orig_ax;
    uint64_t ip, cs, flags, sp, ss;
};
static_assert(offsetof(pt_regs, orig_ax) == PT_REGS_ORIG_AX);
static_assert(offsetof(pt_regs, ip) == PT_REGS_IP);
static_assert(sizeof(pt_regs) == PT_REGS_SIZE);
