// Opcode attribute words and their lookups. Each opcode byte of each table
// has one 32-bit word saying what follows it (ModRM, immediates), how prefixes
// change it and whether it is a prefix itself.
#pragma once

#include "guest/insn.h"

constexpr insn_attr_t INSN_ATTR_PREFIX_MASK = 0x1f;
constexpr insn_attr_t INSN_ATTR_ESCAPE_SHIFT = 5;
constexpr insn_attr_t INSN_ATTR_ESCAPE_MASK = 0x3u << INSN_ATTR_ESCAPE_SHIFT;
constexpr insn_attr_t INSN_ATTR_GROUP_SHIFT = 7;
constexpr insn_attr_t INSN_ATTR_GROUP_MASK = 0x1fu << INSN_ATTR_GROUP_SHIFT;
constexpr insn_attr_t INSN_ATTR_IMM_SHIFT = 12;
constexpr insn_attr_t INSN_ATTR_IMM_MASK = 0x7u << INSN_ATTR_IMM_SHIFT;
constexpr insn_attr_t INSN_ATTR_MODRM = 1u << 15;
constexpr insn_attr_t INSN_ATTR_FORCE64 = 1u << 16;
constexpr insn_attr_t INSN_ATTR_IMM2 = 1u << 17; // one more signed byte
constexpr insn_attr_t INSN_ATTR_MOFFSET = 1u << 18;
constexpr insn_attr_t INSN_ATTR_VARIANT = 1u << 19; // differs by last prefix
constexpr insn_attr_t INSN_ATTR_VEX = 1u << 20;
constexpr insn_attr_t INSN_ATTR_VEX_ONLY = 1u << 21;
constexpr insn_attr_t INSN_ATTR_EVEX_ONLY = 1u << 22;
constexpr insn_attr_t INSN_ATTR_NO_REX2 = 1u << 23;
constexpr insn_attr_t INSN_ATTR_EVEX_SCALABLE = 1u << 25;

// Prefix kinds (bits 0-4). Kinds 1-3 double as last-prefix ids.
enum : insn_attr_t {
    INSN_PFX_NONE = 0,
    INSN_PFX_OPND = 1,  // 66
    INSN_PFX_REPE = 2,  // F3
    INSN_PFX_REPNE = 3, // F2
    INSN_PFX_LOCK = 4,  // F0
    INSN_PFX_CS = 5,
    INSN_PFX_DS = 6,
    INSN_PFX_ES = 7,
    INSN_PFX_FS = 8,
    INSN_PFX_GS = 9,
    INSN_PFX_SS = 10,
    INSN_PFX_ADDR = 11, // 67
    INSN_PFX_REX = 12,
    INSN_PFX_VEX2 = 13, // C5
    INSN_PFX_VEX3 = 14, // C4
    INSN_PFX_EVEX = 15, // 62
    INSN_PFX_REX2 = 16, // D5
};

// Immediate kinds (bits 12-14).
enum : insn_attr_t {
    INSN_IMM_NONE = 0,
    INSN_IMM_BYTE = 1,
    INSN_IMM_WORD = 2,
    INSN_IMM_DWORD = 3,
    INSN_IMM_QWORD = 4,
    INSN_IMM_PTR = 5,     // far pointer: offset then selector
    INSN_IMM_VWORD32 = 6, // operand sized, at most 4 bytes
    INSN_IMM_VWORD = 7,   // operand sized, 8 bytes with operand size 8
};

constexpr insn_attr_t insn_prefix_kind(insn_attr_t a) {
    return a & INSN_ATTR_PREFIX_MASK;
}
constexpr insn_attr_t insn_escape_id(insn_attr_t a) {
    return (a & INSN_ATTR_ESCAPE_MASK) >> INSN_ATTR_ESCAPE_SHIFT;
}
constexpr insn_attr_t insn_group_id(insn_attr_t a) {
    return (a & INSN_ATTR_GROUP_MASK) >> INSN_ATTR_GROUP_SHIFT;
}
constexpr insn_attr_t insn_imm_kind(insn_attr_t a) {
    return (a & INSN_ATTR_IMM_MASK) >> INSN_ATTR_IMM_SHIFT;
}

// Table directories, zero until init_decoder_tables() fills them. Column 0
// is the base table, columns 1-3 the variants for 66, F3, F2 (or pp 1-3).
extern const insn_attr_t *escape_table_directory[4][4];
extern const insn_attr_t *group_table_directory[32][4];
extern const insn_attr_t *vex_table_directory[32][4];

void init_decoder_tables();

insn_attr_t opcode_attribute(insn_byte_t op);
insn_attr_t last_prefix_kind(insn_byte_t prefix);
insn_attr_t escape_attribute(insn_byte_t op, int last_prefix, insn_attr_t escape_attr);
insn_attr_t group_attribute(insn_byte_t modrm, int last_prefix, insn_attr_t group_attr);
insn_attr_t vex_attribute(insn_byte_t op, insn_byte_t map, insn_byte_t pp);
