#!/usr/bin/env python3
"""Builds the decoder's attribute tables from guest/insn_opcodes.txt.

Usage: gen_insn_tables.py OPCODES TABLES_CPP MARKS_CPP

TABLES_CPP holds the constant attribute words (image code); MARKS_CPP holds,
per entry, what the table file said about it (host tests only).
"""
import sys

MODRM, FORCE64, IMM2, MOFFSET, VARIANT = 1 << 15, 1 << 16, 1 << 17, 1 << 18, 1 << 19
VEX, VEX_ONLY, EVEX_ONLY, NO_REX2, EVEX_SCALABLE = 1 << 20, 1 << 21, 1 << 22, 1 << 23, 1 << 25

# Marks: what a test may ask about an entry.
MARK_DEFINED = 1   # the table file has a row for this entry
MARK_COPIED = 2    # no row for this prefix: the base entry without VEX bits
MARK_I64 = 4       # invalid in 64-bit mode
MARK_REGONLY = 8   # only the register form (mod 3) exists
MARK_MEMONLY = 16  # only the memory form (mod 0-2) exists
MARK_VEX_REGONLY = 32  # the VEX/EVEX form is register-only
MARK_VEX_MEMONLY = 64  # the VEX/EVEX form is memory-only
MARK_NO_VEX = 128      # of the VEX/EVEX forms only EVEX exists

FLAGS = {
    'm': MODRM, 'f64': FORCE64, 'i2': IMM2, 'mo': MOFFSET, 'v': VEX, 'vo': VEX | VEX_ONLY,
    'eo': VEX | EVEX_ONLY, 'nr2': NO_REX2, 'es': EVEX_SCALABLE,
    'e1': 1 << 5, 'e2': 2 << 5, 'e3': 3 << 5,
}
IMMS = {'ib': 1, 'iw': 2, 'id': 3, 'iq': 4, 'ap': 5, 'iz': 6, 'iv': 7}
MARKS = {'i64': MARK_I64, 'reg': MARK_REGONLY, 'mem': MARK_MEMONLY, 'vreg': MARK_VEX_REGONLY,
         'vmem': MARK_VEX_MEMONLY, 'novex': MARK_NO_VEX}
COLUMNS = {'np:': 0, '66:': 1, 'f3:': 2, 'f2:': 3}
STRIP = VEX | VEX_ONLY | EVEX_ONLY | EVEX_SCALABLE | VARIANT

# Which tables exist: (directory, row) -> columns. Escapes and maps 1-3 share
# their tables; maps 4-7 are EVEX/VEX only; groups as the decoder expects.
ESCAPES = {'0f': 1, '0f38': 2, '0f3a': 3}
MAPS = {'map4': (4, (0, 1, 2, 3)), 'map5': (5, (0, 1, 2, 3)), 'map6': (6, (0, 1, 2, 3)),
        'map7': (7, (0, 2, 3))}
GROUP_TABLES = {4: (0,), 5: (0,), 6: (0,), 7: (0,), 8: (0,), 9: (0,), 10: (0, 3), 11: (0, 2),
                13: (0,), 14: (0,), 15: (0, 2), 16: (0, 1), 17: (0, 1), 18: (0, 1),
                21: (0, 1, 2, 3), 24: (0, 1, 2), 25: (0, 1), 26: (0, 1), 27: (0,)}


def fail(where, msg):
    sys.exit(f'{where}: {msg}')


def parse_range(text, where, limit):
    lo, _, hi = text.partition('-')
    base = 10 if limit == 8 else 16
    try:
        lo = int(lo, base)
        hi = int(hi, base) if hi else lo
    except ValueError:
        fail(where, f'bad index {text}')
    if not 0 <= lo <= hi < limit:
        fail(where, f'index out of range {text}')
    return range(lo, hi + 1)


def parse_attrs(tokens, where):
    attr, marks = 0, MARK_DEFINED
    for t in tokens:
        if t == '-':
            continue
        if t in FLAGS:
            attr |= FLAGS[t]
        elif t in IMMS:
            if attr & 0x7000:
                fail(where, 'two immediate kinds')
            attr |= IMMS[t] << 12
        elif t in MARKS:
            marks |= MARKS[t]
        elif t[0] == 'g' and t[1:].isdigit() and 1 <= int(t[1:]) <= 27:
            attr |= int(t[1:]) << 7
        elif t[0] == 'k' and t[1:].isdigit() and 1 <= int(t[1:]) <= 16:
            attr |= int(t[1:])
        else:
            fail(where, f'unknown token {t}')
    return attr, marks


def read_rows(path):
    """Returns {table name: {index: {column: (attr, marks)}}}."""
    tables, cur = {}, None
    with open(path) as f:
        for n, line in enumerate(f, 1):
            where = f'{path}:{n}'
            line = line.split('#', 1)[0].split()
            if not line:
                continue
            if line[0].startswith('@'):
                cur = line[0][1:]
                if cur != 'primary' and cur not in ESCAPES and cur not in MAPS and not (
                        cur[0] == 'g' and cur[1:].isdigit() and int(cur[1:]) in GROUP_TABLES):
                    fail(where, f'unknown table {cur}')
                tables.setdefault(cur, {})
                continue
            if cur is None:
                fail(where, 'row before any table')
            limit = 8 if cur[0] == 'g' else 256
            idx = parse_range(line[0], where, limit)
            parts, col = {}, 0
            for t in line[1:]:
                if t in COLUMNS:
                    col = COLUMNS[t]
                    parts.setdefault(col, [])
                else:
                    parts.setdefault(col, []).append(t)
            if cur == 'primary' and set(parts) - {0}:
                fail(where, 'the primary table has no prefix columns')
            for col, toks in parts.items():
                val = parse_attrs(toks, where)
                for i in idx:
                    cell = tables[cur].setdefault(i, {})
                    if col in cell:
                        fail(where, f'entry {i:02x} column {col} given twice')
                    cell[col] = val
    return tables


def build(rows, columns, size, copy_base):
    """Returns one (attrs, marks) list per column."""
    out = {c: ([0] * size, [0] * size) for c in columns}
    for i, cell in rows.items():
        for c in cell:
            if c not in columns:
                fail('table', f'entry {i:02x}: no table for column {c}')
        variants = [c for c in cell if c != 0]
        base, bmarks = cell.get(0, (0, 0))
        if variants:
            base |= VARIANT
        out[0][0][i], out[0][1][i] = base, bmarks
        for c in columns[1:]:
            if c in cell:
                out[c][0][i], out[c][1][i] = cell[c]
            elif copy_base and (variants or 0 in cell):
                out[c][0][i] = base & ~STRIP
                out[c][1][i] = (bmarks & ~MARK_DEFINED) | MARK_COPIED if bmarks else 0
    return out


def check_escape_ids(name, attrs):
    for i, a in enumerate(attrs):
        e = (a >> 5) & 3
        if e and not ((name == 'primary' and i == 0x0f and e == 1) or
                      (name == '0f' and (i, e) in ((0x38, 2), (0x3a, 3)))):
            fail(name, f'stray escape id at {i:02x}')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    rows = read_rows(sys.argv[1])

    primary = build(rows.get('primary', {}), (0,), 256, False)[0]
    check_escape_ids('primary', primary[0])
    flat, flat_marks, refs, comments = [], [], [], []

    def emit(name, attrs, marks):
        off = len(flat)
        flat.extend(attrs)
        flat_marks.extend(marks)
        comments.append((off, name))
        return off

    for name, e in ESCAPES.items():
        cols = build(rows.get(name, {}), (0, 1, 2, 3), 256, True)
        for c in (0, 1, 2, 3):
            if c == 0:
                check_escape_ids(name, cols[c][0])
            off = emit(f'{name} column {c}', *cols[c])
            refs.append((0, e, c, off))
            refs.append((2, e, c, off))
    for name, (m, columns) in MAPS.items():
        cols = build(rows.get(name, {}), columns, 256, False)
        for c in columns:
            refs.append((2, m, c, emit(f'{name} column {c}', *cols[c])))
    for g, columns in GROUP_TABLES.items():
        grows = rows.get(f'g{g}')
        if not grows:
            fail(f'g{g}', 'group table without rows')
        cols = build(grows, columns, 8, True)
        for c in columns:
            refs.append((1, g, c, emit(f'group {g} column {c}', *cols[c])))
    for name in rows:
        if name[0] == 'g' and int(name[1:]) not in GROUP_TABLES:
            fail(name, 'rows for a group without tables')

    def words(vals, fmt):
        return '\n'.join('    ' + ' '.join(fmt.format(v) + ',' for v in vals[i:i + 8])
                         for i in range(0, len(vals), 8))

    head = '// Generated by tools/gen_insn_tables.py from guest/insn_opcodes.txt. Do not edit.\n'
    with open(sys.argv[2], 'w') as f:
        f.write(head + '#include "guest/insn_tables.h"\n\n')
        f.write('const insn_attr_t primary_attribute_table[256] = {\n')
        f.write(words(primary[0], '0x{:08x}') + '\n};\n\n')
        f.write('const insn_attr_t insn_attribute_tables[] = {\n')
        for k, (off, name) in enumerate(comments):
            end = comments[k + 1][0] if k + 1 < len(comments) else len(flat)
            f.write(f'    // {name}\n' + words(flat[off:end], '0x{:08x}') + '\n')
        f.write('};\n\nconst insn_table_ref insn_table_refs[] = {\n')
        for d, r, c, off in refs:
            f.write(f'    {{{d}, {r}, {c}, 0, {off}}},\n')
        f.write(f'}};\n\nconst unsigned insn_table_ref_count = {len(refs)};\n')
    with open(sys.argv[3], 'w') as f:
        f.write(head + '#include "tests/unit/guest/insn_table_marks.h"\n\n')
        f.write('const uint8_t primary_table_marks[256] = {\n')
        f.write(words(primary[1], '{}') + '\n};\n\n')
        f.write('const uint8_t insn_attribute_marks[] = {\n')
        f.write(words(flat_marks, '{}') + '\n};\n')


main()
