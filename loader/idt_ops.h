// Seam for the two processor operations of exception handling: loading the
// interrupt descriptor table and reading the page-fault address.
#pragma once

#include <stdint.h>

struct desc_ptr;

extern "C" {
void cpu_load_idt(const desc_ptr *desc);
uint64_t cpu_read_cr2(void);
}
