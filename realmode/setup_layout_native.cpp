// Native side of the setup-layout seam (realmode/setup_layout.h): the real-mode link's symbols.
#include "realmode/setup_layout.h"

#include <stdint.h>

// Defined by the real-mode linker script.
extern "C" char setup_end[];

uint16_t rm_setup_end(void) {
    return uint16_t(uintptr_t(setup_end));
}
