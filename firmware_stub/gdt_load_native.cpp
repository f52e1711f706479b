// The image's side of the descriptor-table seam: LGDT.
#include "firmware_stub/gdt_load.h"

#include "base/cpu_ops.h"

extern "C" void stub_load_gdt(const desc_ptr *desc) {
    asm volatile("lgdt %0" : : "m"(*desc) : "memory");
}
