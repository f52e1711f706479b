// The one way the setup code reaches the BIOS: a register record in, the
// registers as the interrupt left them out. The native thunk is
// bios_call.S; host tests link a scripted BIOS in its place.
#pragma once

#include <stdint.h>

// Field order is the processor's save-all-registers order (general registers
// as PUSHAD stores them, then the data segments, then EFLAGS), so the thunk
// can load and store a record in one block.
struct rm_regs {
    union {
        uint32_t edi;
        uint16_t di;
    };
    union {
        uint32_t esi;
        uint16_t si;
    };
    union {
        uint32_t ebp;
        uint16_t bp;
    };
    uint32_t _esp; // slot only, ignored on input
    union {
        uint32_t ebx;
        uint16_t bx;
        struct {
            uint8_t bl, bh;
        };
    };
    union {
        uint32_t edx;
        uint16_t dx;
        struct {
            uint8_t dl, dh;
        };
    };
    union {
        uint32_t ecx;
        uint16_t cx;
        struct {
            uint8_t cl, ch;
        };
    };
    union {
        uint32_t eax;
        uint16_t ax;
        struct {
            uint8_t al, ah;
        };
    };
    uint16_t gs, fs, es, ds;
    uint32_t eflags;
};

static_assert(sizeof(rm_regs) == 44);
static_assert(__builtin_offsetof(rm_regs, ebx) == 16);
static_assert(__builtin_offsetof(rm_regs, eax) == 28);
static_assert(__builtin_offsetof(rm_regs, gs) == 32);
static_assert(__builtin_offsetof(rm_regs, ds) == 38);
static_assert(__builtin_offsetof(rm_regs, eflags) == 40);

constexpr uint32_t RM_EFLAGS_CF = 1u << 0;
constexpr uint32_t RM_EFLAGS_ZF = 1u << 6;

extern "C" {
// Zeroed record with CF set, DS and ES the setup segment and the current FS
// and GS: a BIOS that returns without touching the flags reads as failed.
void rm_init_regs(rm_regs *regs);

// INT int_no with every register, the four data segments and EFLAGS from
// in; when out is not null it receives them as the interrupt left them.
// The caller's registers, FS, GS and EFLAGS survive; DS and ES are the
// setup segment again afterwards.
void rm_bios_call(uint8_t int_no, const rm_regs *in, rm_regs *out);
}
