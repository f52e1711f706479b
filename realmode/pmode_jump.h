// The two control transfers of the protected-mode switch (pmode_jump.S).
#pragma once

#include <stdint.h>

extern "C" {
// Far call to a boot loader's real-mode hook (offset in the low half,
// segment in the high half).
void rm_call_realmode_hook(uint32_t far_ptr);

// Sets CR0.PE, far-jumps to the setup code's 32-bit continuation, loads the
// flat data segments and the task register and jumps to entry with ESI =
// record, ESP made linear.
[[noreturn]] void rm_pmode_jump(uint32_t entry, uint32_t record);
}
