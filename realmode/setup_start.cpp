// The first C++ of the setup code, on its own stack: check that every
// setup sector was loaded, clear the zeroed storage, run the main sequence.
#include "boot/boot_params.h"
#include "realmode/main.h"
#include "realmode/string_ops.h"

#include <stdint.h>

// Defined by the real-mode linker script: the signature word ending the
// initialised data, the end of the initialised data, the end of the zeroed
// storage.
extern "C" const uint32_t setup_sig;
extern "C" char _setup_data_end[];
extern "C" char setup_end[];

extern "C" [[noreturn]] void rm_setup_start(void);

void rm_setup_start(void) {
    if (setup_sig != SETUP_SIGNATURE)
        rm_no_setup_signature();
    // Whole 4-byte words, a partial last one included.
    uintptr_t start = uintptr_t(_setup_data_end);
    uintptr_t len = (uintptr_t(setup_end) - start + 3) & ~uintptr_t(3);
    rm_memset(_setup_data_end, 0, len);
    rm_main();
}
