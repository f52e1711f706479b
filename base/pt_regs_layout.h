// Byte offsets in the exception register frame, shared by the entry stubs
// (loader/idt_entry.S) and the C++ record (pt_regs.h, which checks them).
#pragma once

#define PT_REGS_ORIG_AX 120
#define PT_REGS_IP 128
#define PT_REGS_SIZE 168
