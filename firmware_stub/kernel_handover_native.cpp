// The image's side of the hand-over seam: the jump into the kernel core.
#include "firmware_stub/kernel_handover.h"

extern "C" [[noreturn]] void enter_kernel_core(uint64_t entry, boot_params *bp) {
    // A jump, not a call: the core gets the stub's stack as it is, RSI = record.
    asm volatile("jmp *%0" : : "r"(entry), "S"(bp) : "memory");
    __builtin_unreachable();
}
