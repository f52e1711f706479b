// Segment registers and far memory on the processor.
#include "realmode/seg_mem.h"

uint16_t rm_ds(void) {
    uint16_t v;
    asm volatile("movw %%ds, %0" : "=rm"(v));
    return v;
}

uint16_t rm_fs(void) {
    uint16_t v;
    asm volatile("movw %%fs, %0" : "=rm"(v));
    return v;
}

uint16_t rm_gs(void) {
    uint16_t v;
    asm volatile("movw %%gs, %0" : "=rm"(v));
    return v;
}

void rm_set_fs(uint16_t seg) {
    asm volatile("movw %0, %%fs" : : "rm"(seg) : "memory");
}
void rm_set_gs(uint16_t seg) {
    asm volatile("movw %0, %%gs" : : "rm"(seg) : "memory");
}

// The offsets go in 32-bit registers with the upper half clear, as the
// compiler's 16-bit code addresses everything.
uint8_t rm_rdfs8(uint16_t off) {
    uint8_t v;
    asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"(uint32_t(off)) : "memory");
    return v;
}

uint16_t rm_rdfs16(uint16_t off) {
    uint16_t v;
    asm volatile("movw %%fs:(%1), %0" : "=r"(v) : "r"(uint32_t(off)) : "memory");
    return v;
}

uint32_t rm_rdfs32(uint16_t off) {
    uint32_t v;
    asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(uint32_t(off)) : "memory");
    return v;
}

void rm_wrfs8(uint8_t v, uint16_t off) {
    asm volatile("movb %0, %%fs:(%1)" : : "qi"(v), "r"(uint32_t(off)) : "memory");
}

void rm_wrfs16(uint16_t v, uint16_t off) {
    asm volatile("movw %0, %%fs:(%1)" : : "ri"(v), "r"(uint32_t(off)) : "memory");
}

void rm_wrfs32(uint32_t v, uint16_t off) {
    asm volatile("movl %0, %%fs:(%1)" : : "ri"(v), "r"(uint32_t(off)) : "memory");
}

uint32_t rm_rdgs32(uint16_t off) {
    uint32_t v;
    asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(uint32_t(off)) : "memory");
    return v;
}

// The setup code's objects all lie in its own segment.
rm_far_ptr rm_far(const void *p) {
    return {uint16_t(uintptr_t(p)), rm_ds()};
}

void *rm_seg_ptr(uint16_t off) {
    return reinterpret_cast<void *>(uintptr_t(off));
}

uint16_t rm_seg_off(const void *p) {
    return uint16_t(uintptr_t(p));
}
