// Per-CPU data. A per-CPU pointer names one copy of the object per CPU; the
// copy of the running CPU lies this_cpu_off bytes from it, and this_cpu_off
// is itself a per-CPU variable read through the %gs segment.
#pragma once

#include "vorna/compiler.h"

extern "C" {
extern unsigned long this_cpu_off;
}

static inline unsigned long __this_cpu_offset(void) {
    unsigned long offset;
    asm volatile("movq %%gs:%c1, %0" : "=r"(offset) : "i"(&this_cpu_off));
    return offset;
}

#define this_cpu_ptr(ptr) ((__typeof__(ptr))((unsigned long)(ptr) + __this_cpu_offset()))
