// What the opcode table file says about each attribute entry, generated
// beside the tables (tests only): whether a row defines it, whether it is a
// copy of the base entry, and the 64-bit and ModRM-form marks.
#pragma once

#include <stdint.h>

enum : uint8_t {
    MARK_DEFINED = 1,
    MARK_COPIED = 2,
    MARK_I64 = 4,
    MARK_REGONLY = 8,
    MARK_MEMONLY = 16,
    MARK_VEX_REGONLY = 32,
    MARK_VEX_MEMONLY = 64,
    MARK_NO_VEX = 128,
};

// Parallel to primary_attribute_table and insn_attribute_tables.
extern const uint8_t primary_table_marks[256];
extern const uint8_t insn_attribute_marks[];
