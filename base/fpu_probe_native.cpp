// Native side of the x87 probe seam (base/fpu_probe.h).
#include "base/fpu_probe.h"

extern "C" void fpu_init_and_store(uint16_t *status, uint16_t *control) {
    asm volatile("fninit\n\t"
                 "fnstsw %0\n\t"
                 "fnstcw %1"
                 : "+m"(*status), "+m"(*control));
}
