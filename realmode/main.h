// Main sequence of the setup code, from rm_setup_entry (setup_entry.S) to
// the protected-mode jump.
#pragma once

#include <stdint.h>

extern "C" {
[[noreturn]] void rm_main(void);
// The setup sectors were not all loaded: the teletype message and a halt.
// It runs from the first sectors, so its text is data of its own that the
// link can place there too (image/realmode.ld).
[[noreturn]] void rm_no_setup_signature(void);
extern const char rm_no_signature_text[];
// The boot-sector command-line convention of old loaders.
void rm_adopt_old_cmdline(void);
}

constexpr uint16_t OLD_CL_MAGIC = 0xa33f;
constexpr uint16_t OLD_CL_MAGIC_OFF = 0x20;
constexpr uint16_t OLD_CL_OFFSET_OFF = 0x22;
constexpr uint16_t OLD_CL_BASE_SEG = 0x9000;
