// Decoded x86 instruction and the decoding steps. The #VC handler decodes the
// bytes at the interrupted instruction pointer to learn the opcode, prefixes,
// operand and address size, immediate and length of what it must emulate.
//
// Every step is idempotent and first runs the step before it, so a caller may
// ask for any step directly. Steps return 0, INSN_ERR_NODATA (a needed byte
// lies outside the window, or the operand form cannot exist with the current
// sizes) or INSN_ERR_INVAL (a refused encoding).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t insn_value_t;
typedef uint8_t insn_byte_t;
typedef uint32_t insn_attr_t;

enum : int {
    INSN_ERR_NODATA = -61,
    INSN_ERR_INVAL = -22,
};

// Longest legal instruction; the decode window never exceeds it.
constexpr int INSN_MAX_LENGTH = 15;

struct insn_field {
    union {
        insn_value_t value;
        insn_byte_t bytes[4];
    };
    uint8_t got;    // the step that fills this part has run
    uint8_t nbytes; // instruction bytes this part took
};
static_assert(sizeof(insn_field) == 8);

struct insn {
    insn_field prefixes; // distinct legacy prefixes; bytes[3] is the last one
    insn_field rex_prefix;
    insn_field vex_prefix;
    insn_field opcode;
    insn_field modrm;
    insn_field sib;
    insn_field displacement;
    union {
        insn_field immediate;
        insn_field moffset1;
        insn_field immediate1;
    };
    union {
        insn_field moffset2;
        insn_field immediate2;
    };
    int emulate_prefix_size;
    insn_attr_t attr;
    uint8_t opnd_bytes;
    uint8_t addr_bytes;
    uint8_t length;
    uint8_t x86_64;
    const insn_byte_t *kaddr;
    const insn_byte_t *end_kaddr;
    const insn_byte_t *next_byte;
};
static_assert(offsetof(insn, immediate) == offsetof(insn, moffset1));
static_assert(offsetof(insn, immediate2) == offsetof(insn, moffset2));
static_assert(offsetof(insn, emulate_prefix_size) == 9 * sizeof(insn_field));

enum insn_mode : int {
    INSN_MODE_32 = 0,
    INSN_MODE_64 = 1,
    INSN_MODE_KERN = 2, // the running code's mode: 64-bit here
};

// Decodes one instruction of at most 15 bytes from `buf` (`len` bytes may be
// read). INSN_MODE_64 and INSN_MODE_KERN decode 64-bit code, anything else
// 32-bit code.
int decode_instruction(insn *in, const void *buf, int len, insn_mode mode);

// Clears the record and sets the window to min(len, 15) bytes at `buf`.
void decoder_init(insn *in, const void *buf, int len, int x86_64);

int decode_prefixes(insn *in);
int decode_opcode(insn *in);
int decode_modrm(insn *in);
int decode_sib(insn *in);
int decode_displacement(insn *in);
int decode_immediates(insn *in);
int decode_length(insn *in);

// 1 when a 64-bit decode read a ModRM byte with mod 00 and rm 101.
int modrm_is_rip_relative(insn *in);
