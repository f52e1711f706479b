// Attribute lookups through the table directories, and the directory fill.
#include "guest/insn_attr.h"
#include "guest/insn_tables.h"

// Zero-initialised: the directories hold run-time addresses, which a
// position-independent image cannot store in its initialised data.
const insn_attr_t *escape_table_directory[4][4];
const insn_attr_t *group_table_directory[32][4];
const insn_attr_t *vex_table_directory[32][4];

// Until this has run, the directory slots are null and the lookups below find no table. Running it
// again stores the same pointers.
void init_decoder_tables() {
    for (unsigned i = 0; i < insn_table_ref_count; i++) {
        const insn_table_ref &r = insn_table_refs[i];
        const insn_attr_t *t = insn_attribute_tables + r.offset;
        if (r.directory == INSN_DIR_ESCAPE)
            escape_table_directory[r.row & 3][r.column & 3] = t;
        else if (r.directory == INSN_DIR_GROUP)
            group_table_directory[r.row & 31][r.column & 3] = t;
        else
            vex_table_directory[r.row & 31][r.column & 3] = t;
    }
}

insn_attr_t opcode_attribute(insn_byte_t op) {
    return primary_attribute_table[op];
}

insn_attr_t last_prefix_kind(insn_byte_t prefix) {
    insn_attr_t kind = insn_prefix_kind(primary_attribute_table[prefix]);
    // Prefix kinds outside this range become 0, which the lookups below take as no prefix.
    return kind >= INSN_PFX_OPND && kind <= INSN_PFX_REPNE ? kind : 0;
}

insn_attr_t escape_attribute(insn_byte_t op, int last_prefix, insn_attr_t escape_attr) {
    insn_attr_t e = insn_escape_id(escape_attr);
    const insn_attr_t *table = escape_table_directory[e][0];
    if (!table)
        return 0;
    insn_attr_t a = table[op];
    // The column 0 entry decides whether the prefix matters. With the variant bit set, prefix 1 to
    // 3 selects another table, whose entry replaces this one entirely.
    if ((a & INSN_ATTR_VARIANT) && last_prefix > 0 && last_prefix < 4) {
        table = escape_table_directory[e][last_prefix];
        if (!table)
            return 0;
        a = table[op];
    }
    return a;
}

insn_attr_t group_attribute(insn_byte_t modrm, int last_prefix, insn_attr_t group_attr) {
    insn_attr_t g = insn_group_id(group_attr);
    // Bits outside the group id hold for the whole group, so they are returned even when no table
    // exists.
    insn_attr_t common = group_attr & ~INSN_ATTR_GROUP_MASK;
    const insn_attr_t *table = group_table_directory[g][0];
    if (!table)
        return common;
    // The reg field, bits 3 to 5, picks the group member: ModRM 0xd8 gives 3.
    unsigned reg = (modrm >> 3) & 7;
    insn_attr_t a = table[reg];
    if ((a & INSN_ATTR_VARIANT) && last_prefix > 0 && last_prefix < 4) {
        table = group_table_directory[g][last_prefix];
        if (!table)
            return common;
        a = table[reg];
    }
    return a | common;
}

insn_attr_t vex_attribute(insn_byte_t op, insn_byte_t map, insn_byte_t pp) {
    if (map > 31 || pp > 3)
        return 0;
    const insn_attr_t *table = vex_table_directory[map][0];
    // The pp 0 table must exist even for a nonzero pp, because its entry shows whether the opcode
    // is a group.
    if (!table)
        return 0;
    insn_attr_t a = table[op];
    // A group's pp table is chosen later, by group_attribute().
    if (!insn_group_id(a) && pp) {
        // Unlike the escape lookup, this needs no variant bit: a nonzero pp is enough.
        table = vex_table_directory[map][pp];
        if (!table)
            return 0;
        a = table[op];
    }
    return a;
}
