// Native side of the halt seam (base/halt.h): stop the processor for good.
#include "base/halt.h"

// The interrupt flag is left as it is: the loader runs with interrupts off, so
// only an NMI or SMI ends a HLT, and the loop halts again after it.
extern "C" void halt_forever(void) {
    for (;;)
        asm volatile("hlt");
}
