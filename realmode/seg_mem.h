// Segment registers and memory outside the setup code's own objects: the
// command line, the BIOS data area, video memory, the A20 probe words and
// the setup heap. Native: seg_mem_native.cpp; host tests use a simulated
// first megabyte.
#pragma once

#include <stdint.h>

// A real-mode address as the BIOS takes it in a register pair.
struct rm_far_ptr {
    uint16_t off;
    uint16_t seg;
};

extern "C" {
uint16_t rm_ds(void); // the setup segment
uint16_t rm_fs(void);
uint16_t rm_gs(void);
void rm_set_fs(uint16_t seg);
void rm_set_gs(uint16_t seg);

uint8_t rm_rdfs8(uint16_t off);
uint16_t rm_rdfs16(uint16_t off);
uint32_t rm_rdfs32(uint16_t off);
void rm_wrfs8(uint8_t v, uint16_t off);
void rm_wrfs16(uint16_t v, uint16_t off);
void rm_wrfs32(uint32_t v, uint16_t off);
uint32_t rm_rdgs32(uint16_t off);

// The far address of an object of the setup code, for a BIOS register pair.
rm_far_ptr rm_far(const void *p);
// The object at an offset of the setup segment (the heap lives there).
void *rm_seg_ptr(uint16_t off);
// Offset in the setup segment of a pointer obtained from rm_seg_ptr.
uint16_t rm_seg_off(const void *p);
}

// Linear address of an object of the setup code.
inline uint32_t rm_linear(const void *p) {
    rm_far_ptr f = rm_far(p);
    return (uint32_t(f.seg) << 4) + f.off;
}
