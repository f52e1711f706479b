// Simulated low memory and segments behind the setup code's memory seam.
#include "tests/unit/realmode/fake_memory.h"

#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"

#include <cstring>
#include <stdexcept>

// Backs the setup code's segment accesses and far pointers with one byte vector, kept in a single
// state with the segment registers. The FS, GS, peek and poke accessors compute a linear address
// and go through lin_ptr, which applies the A20 wrap and the bounds check. rm_far turns a host
// pointer into segment and offset, and far_to_host goes the other way. A reset replaces the vector
// and the object list, so pointers of either kind taken earlier no longer hold.
static fake_memory_state state;

fake_memory_state &fake_memory() {
    return state;
}
void fake_memory_reset() {
    state = fake_memory_state{};
}

uint8_t *lin_ptr(uint32_t linear) {
    // With the gate shut only the low 20 bits count, so 0x100200 lands on 0x200.
    if (!state.a20)
        linear &= 0xfffff;
    // The highest segment address, ffff:ffff, is 0x10ffef and fits the default size of 0x110000,
    // so only a raw linear address can fail here.
    if (linear >= state.mem.size())
        throw std::out_of_range("linear address outside the simulated memory");
    return &state.mem[linear];
}

void *far_to_host(uint16_t seg, uint16_t off) {
    // Only segments already handed out by rm_far name host objects. With two in the list, 0xf000
    // and 0xf001 are objects and 0xf002 is simulated memory.
    if (seg >= HOST_OBJECT_SEG && size_t(seg - HOST_OBJECT_SEG) < state.host_objects.size())
        return const_cast<uint8_t *>(
                   static_cast<const uint8_t *>(state.host_objects[seg - HOST_OBJECT_SEG])) +
               off;
    return lin_ptr((uint32_t(seg) << 4) + off);
}

void poke_bytes(uint32_t linear, const void *data, size_t n) {
    std::memcpy(lin_ptr(linear), data, n);
}
void poke_string(uint32_t linear, const std::string &s) {
    poke_bytes(linear, s.c_str(), s.size() + 1);
}
void poke16(uint32_t linear, uint16_t v) {
    poke_bytes(linear, &v, 2);
}
void poke32(uint32_t linear, uint32_t v) {
    poke_bytes(linear, &v, 4);
}
uint16_t peek16(uint32_t linear) {
    uint16_t v;
    std::memcpy(&v, lin_ptr(linear), 2);
    return v;
}
uint32_t peek32(uint32_t linear) {
    uint32_t v;
    std::memcpy(&v, lin_ptr(linear), 4);
    return v;
}

static uint32_t seg_lin(uint16_t seg, uint16_t off) {
    return (uint32_t(seg) << 4) + off;
}

uint16_t rm_ds(void) {
    return state.ds;
}
uint16_t rm_fs(void) {
    return state.fs;
}
uint16_t rm_gs(void) {
    return state.gs;
}
void rm_set_fs(uint16_t seg) {
    state.fs = seg;
}
void rm_set_gs(uint16_t seg) {
    state.gs = seg;
}

uint8_t rm_rdfs8(uint16_t off) {
    return *lin_ptr(seg_lin(state.fs, off));
}
uint16_t rm_rdfs16(uint16_t off) {
    return peek16(seg_lin(state.fs, off));
}
uint32_t rm_rdfs32(uint16_t off) {
    return peek32(seg_lin(state.fs, off));
}
void rm_wrfs8(uint8_t v, uint16_t off) {
    *lin_ptr(seg_lin(state.fs, off)) = v;
}
void rm_wrfs16(uint16_t v, uint16_t off) {
    poke16(seg_lin(state.fs, off), v);
}
void rm_wrfs32(uint32_t v, uint16_t off) {
    poke32(seg_lin(state.fs, off), v);
}
uint32_t rm_rdgs32(uint16_t off) {
    return peek32(seg_lin(state.gs, off));
}

rm_far_ptr rm_far(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (b >= state.mem.data() && b < state.mem.data() + state.mem.size()) {
        uint32_t linear = uint32_t(b - state.mem.data());
        uint32_t base = uint32_t(state.ds) << 4;
        // Memory within 64 KiB of the DS base keeps DS as its segment: with ds 0x1000, linear
        // 0x10234 becomes 1000:0234.
        if (linear >= base && linear - base < 0x10000)
            return {uint16_t(linear - base), state.ds};
        // Elsewhere the offset keeps just the low four bits: 0x20007 becomes 2000:0007.
        return {uint16_t(linear & 0xf), uint16_t(linear >> 4)};
    }
    // Objects are matched by exact address, so asking again for the same pointer gives the same
    // segment, while a pointer into its middle gets an entry of its own.
    for (size_t k = 0; k < state.host_objects.size(); k++)
        if (state.host_objects[k] == p)
            return {0, uint16_t(HOST_OBJECT_SEG + k)};
    state.host_objects.push_back(p);
    return {0, uint16_t(HOST_OBJECT_SEG + state.host_objects.size() - 1)};
}

void *rm_seg_ptr(uint16_t off) {
    return lin_ptr(seg_lin(state.ds, off));
}

// Reverses rm_seg_ptr; p must point into the simulated memory, at or above the DS base.
uint16_t rm_seg_off(const void *p) {
    return uint16_t(static_cast<const uint8_t *>(p) - lin_ptr(seg_lin(state.ds, 0)));
}

// The setup layout of the simulated segment.
setup_header hdr;
uint16_t rm_setup_end(void) {
    return state.setup_end;
}
