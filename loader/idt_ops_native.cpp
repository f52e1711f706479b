// Native side of the exception-handling seam (loader/idt_ops.h): LIDT and CR2.
#include "loader/idt_ops.h"

#include "loader/exceptions.h"

extern "C" {

void cpu_load_idt(const desc_ptr *desc) {
    asm volatile("lidt %0" ::"m"(*desc) : "memory");
}

uint64_t cpu_read_cr2(void) {
    uint64_t v;
    asm volatile("mov %%cr2, %0" : "=r"(v));
    return v;
}
}
