// The constant attribute tables, generated at build time from
// guest/insn_opcodes.txt by tools/gen_insn_tables.py.
//
// Apart from the primary table, every table lives in one flat array; the
// reference list says where each goes in the directories. Offsets instead of
// pointers keep the tables free of load-time relocations.
#pragma once

#include "guest/insn.h"

enum insn_directory_kind : uint8_t {
    INSN_DIR_ESCAPE = 0, // escape_table_directory[escape id][last-prefix id]
    INSN_DIR_GROUP = 1,  // group_table_directory[group id][last-prefix id]
    INSN_DIR_VEX = 2,    // vex_table_directory[map][pp]
};

struct insn_table_ref {
    uint8_t directory; // insn_directory_kind
    uint8_t row;
    uint8_t column;
    uint8_t reserved;
    uint32_t offset; // first entry in insn_attribute_tables
};
static_assert(sizeof(insn_table_ref) == 8);

extern const insn_attr_t primary_attribute_table[256];
extern const insn_attr_t insn_attribute_tables[];
extern const insn_table_ref insn_table_refs[];
extern const unsigned insn_table_ref_count;
