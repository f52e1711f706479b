// Differential test: the decoder against two independent disassemblers,
// binutils objdump and capstone, over structured and random byte strings.
//
// Compared: success and length (both), and with capstone the presence of a
// ModRM byte, the displacement size and the immediate size. A disagreement
// passes only when a named rule explains it; the rules are the places where
// the decoder differs from the processor by design (it decodes by table and
// does not validate operands) or where an oracle has a known blind spot.
// Encodings that neither oracle knows are checked against a fixture table
// taken from the manuals. The test prints its agreement figures.
#include "guest/insn.h"
#include "guest/insn_attr.h"
#include "guest/insn_tables.h"
#include "tests/unit/guest/insn_table_marks.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef OBJDUMP_PATH
// Builds some 230,000 byte strings from structured loops and a seeded random generator, decodes
// each with the decoder and both disassemblers, and sorts the outcomes into agreed, explained,
// excluded and unexplained. Objdump handles all cases of one mode in a single run, capstone goes
// case by case. A first pass collects the opcodes on which the decoder and a disassembler agree,
// and only then does a second pass judge the disagreements, because several rules ask whether an
// opcode is known from another case. One unexplained disagreement fails the test.
#define OBJDUMP_PATH "objdump"
#endif

namespace {

// The longest x86 instruction, and also the decoder's window limit, so a case is long enough for
// whatever its first bytes ask for.
constexpr int CASE_BYTES = 15;
// Each case sits in its own slot, followed by NOPs so that objdump is back in
// step at the next slot whatever it made of the case.
constexpr int SLOT = 32;

// One input, always filled to the full 15 bytes. What is meant to be tested is the head; the bytes
// after it serve as displacement, immediate or unread tail.
struct test_case {
    unsigned char b[CASE_BYTES];
    bool x64;
    const char *source; // which generator made it
};

// The decoder's answer, recounted in capstone's terms so that the two can be compared field by
// field. On failure only r and the partly filled insn mean anything; the counts stay 0.
struct ours_result {
    int r;
    int len;
    bool modrm;
    int disp; // displacement bytes (memory offsets count here, as capstone has it)
    int imm;  // immediate bytes in capstone's sense
    // Kept after a refusal too, since the rules look at the prefixes and opcode bytes that were
    // read before it.
    insn in;
};

// What a disassembler said. Objdump fills only ok, len and text, so the ModRM, displacement and
// immediate fields are compared for capstone alone.
struct oracle_result {
    bool ok;
    int len;
    bool modrm;
    int disp;
    int imm;
    std::string text;
};

// ---------------------------------------------------------------- inputs

struct generator {
    // A fixed seed makes each run produce the same cases. The members share this one stream, so an
    // extra draw anywhere changes the random bytes of all cases after it.
    std::mt19937 rng{20240229};
    std::vector<test_case> cases;

    unsigned char rnd() { return (unsigned char)(rng() & 0xff); }

    // Pads the head with random bytes up to 15. A displacement or immediate that the opcode asks
    // for is therefore always there, and the cases do not fail merely for lack of bytes.
    void add(const std::vector<unsigned char> &head, bool x64, const char *source) {
        test_case c;
        for (int i = 0; i < CASE_BYTES; i++)
            c.b[i] = i < (int)head.size() ? head[i] : rnd();
        c.x64 = x64;
        c.source = source;
        cases.push_back(c);
    }

    // A ModRM byte, half of them register forms.
    unsigned char modrm() { return rng() % 2 ? reg_form() : rnd(); }
    // Setting the top two bits gives mod 3, the register form, and leaves reg and rm random.
    unsigned char reg_form() { return (unsigned char)(rnd() | 0xc0); }
    // [base] with the base register at random, but never a SIB or disp32.
    unsigned char mem_form() { return (unsigned char)((rnd() & 0x38) | (rng() % 2 ? 0 : 3)); }

    // One case in four gets one or two prefixes, drawn independently, so the same one may come
    // twice. The rest get none, which keeps most cases on the plain opcode.
    std::vector<unsigned char> legacy_prefixes() {
        static const unsigned char pf[] = {0x66, 0x67, 0xf2, 0xf3, 0xf0, 0x2e,
                                           0x3e, 0x26, 0x64, 0x65, 0x36};
        std::vector<unsigned char> out;
        int n = rng() % 4 == 0 ? 1 + rng() % 2 : 0;
        for (int i = 0; i < n; i++)
            out.push_back(pf[rng() % sizeof pf]);
        return out;
    }

    // 256 opcodes with six random tails in both modes, 3072 cases. The ModRM byte is added even
    // where the opcode has none; it is then read as an immediate or left over.
    void one_byte_map() {
        for (int op = 0; op < 256; op++)
            for (int k = 0; k < 6; k++)
                for (bool x64 : {true, false}) {
                    auto h = legacy_prefixes();
                    // Only for 64-bit cases, as 40 to 4F are INC and DEC in 32-bit code. REX goes
                    // last, directly before the opcode, because a prefix after it would put the
                    // case among the exclusions.
                    if (x64 && rng() % 3 == 0)
                        h.push_back(0x40 | (rnd() & 0xf));
                    h.push_back((unsigned char)op);
                    h.push_back(modrm());
                    add(h, x64, "one-byte map");
                }
    }

    // Each opcode of the 0F, 0F 38 and 0F 3A maps is tried with no mandatory prefix and with 66,
    // F3 and F2, since the prefix may select a different instruction with other operands.
    void escape_maps() {
        static const int mp[] = {-1, 0x66, 0xf3, 0xf2};
        for (int esc = 0; esc < 3; esc++)
            for (int op = 0; op < 256; op++)
                for (int p : mp)
                    for (int k = 0; k < 6; k++)
                        for (bool x64 : {true, false}) {
                            std::vector<unsigned char> h;
                            // A segment or address-size prefix in front now and then, to check
                            // that it does not disturb the choice made by the mandatory prefix
                            // after it.
                            if (rng() % 4 == 0)
                                h.push_back(rng() % 2 ? 0x2e : 0x67);
                            if (p >= 0)
                                h.push_back((unsigned char)p);
                            if (x64 && rng() % 3 == 0)
                                h.push_back(0x40 | (rnd() & 0xf));
                            h.push_back(0x0f);
                            if (esc == 1)
                                h.push_back(0x38);
                            if (esc == 2)
                                h.push_back(0x3a);
                            h.push_back((unsigned char)op);
                            h.push_back(modrm());
                            add(h, x64, esc == 0 ? "0F map" : esc == 1 ? "0F 38 map" : "0F 3A map");
                        }
    }

    // Walks both VEX forms over all opcodes, pp values and L. The three-byte form also tries W and
    // maps 0 to 7, which takes in maps that have no table and must be refused.
    void vex_maps() {
        for (int op = 0; op < 256; op++) {
            for (int pp = 0; pp < 4; pp++)
                for (int l = 0; l < 2; l++) {
                    // two-byte VEX: R=1, vvvv=1111
                    unsigned char b1 = (unsigned char)(0xf8 | l << 2 | pp);
                    // Three ModRM shapes for each encoding: mixed, register and plain memory.
                    // Opcodes that take only registers or only memory are thus offered a form they
                    // allow, which the rules about known opcodes depend on.
                    for (unsigned char m : {modrm(), reg_form(), mem_form()}) {
                        add({0xc5, b1, (unsigned char)op, m}, true, "VEX2");
                        // Is still VEX in 32-bit code: the second byte is at least 0xf8, so its
                        // top two bits are set and it cannot be the memory ModRM of LDS.
                        add({0xc5, b1, (unsigned char)op, m}, false, "VEX2");
                    }
                }
            for (int map = 0; map < 8; map++)
                for (int pp = 0; pp < 4; pp++)
                    for (int w = 0; w < 4; w++) {
                        // The loop variable packs two bits: bit 0 is W and bit 1 is L.
                        int l = w >> 1;
                        unsigned char b1 = (unsigned char)(0xe0 | map);
                        // Bits 3 to 6 are vvvv in inverted form, all ones for "no register". With
                        // w = 3 and pp = 1 the byte is 0x80 | 0x78 | 0x04 | 0x01 = 0xfd.
                        unsigned char b2 = (unsigned char)((w & 1) << 7 | 0x78 | l << 2 | pp);
                        for (unsigned char m : {modrm(), reg_form(), mem_form()})
                            add({0xc4, b1, b2, (unsigned char)op, m}, true, "VEX3");
                    }
        }
    }

    // Covers maps 1 to 7 with each pp and W, in 64-bit code only.
    void evex_maps() {
        for (int op = 0; op < 256; op++)
            for (int map = 1; map < 8; map++)
                for (int pp = 0; pp < 4; pp++)
                    for (int w = 0; w < 2; w++) {
                        // R X B R' = 1111, vvvv = 1111, V' = 1, no masking
                        unsigned char p0 = (unsigned char)(0xf0 | map);
                        // W in bit 7, vvvv all ones, bit 2 fixed at 1 and pp in the low bits: W1
                        // with pp 1 gives 0xfd.
                        unsigned char p1 = (unsigned char)(w << 7 | 0x7c | pp);
                        unsigned char ll = 0;
                        for (unsigned char m : {modrm(), reg_form(), mem_form()}) {
                            // The vector length moves with the ModRM shape: the mixed byte gets
                            // 0x08, the register form 0x28 and the memory form 0x48. The low three
                            // bits stay 0, so no mask register is named.
                            unsigned char p2 = (unsigned char)(ll++ << 5 | 0x08);
                            add({0x62, p0, p1, p2, (unsigned char)op, m}, true, "EVEX");
                        }
                    }
    }

    // Every ModRM and a spread of SIB values with both address sizes.
    void modrm_forms() {
        // Opcodes without an immediate, with a fixed one, and 0xf6 and 0xf7, whose immediate
        // depends on the reg field, so that an error in the address size also shifts what follows
        // it.
        static const unsigned char ops[] = {0x8b, 0x01, 0x69, 0xc7, 0xf6, 0xf7, 0x80, 0xd9};
        for (unsigned char op : ops)
            for (int m = 0; m < 256; m++)
                for (bool x64 : {true, false})
                    for (bool a : {false, true}) {
                        std::vector<unsigned char> h;
                        if (a)
                            h.push_back(0x67);
                        h.push_back(op);
                        h.push_back((unsigned char)m);
                        // Serves as the SIB byte where the ModRM asks for one, and as the first
                        // displacement or immediate byte elsewhere.
                        h.push_back(rnd());
                        add(h, x64, "ModRM/SIB");
                    }
    }

    // No head at all: the 15 bytes are all random. This reaches mixtures that the loops above do
    // not build, such as long runs of prefixes.
    void random_strings(int n) {
        for (int i = 0; i < n; i++)
            add({}, rng() % 2, "random");
    }
};

// ---------------------------------------------------------------- ours

ours_result run_ours(const test_case &c) {
    ours_result o{};
    // Passes all 15 bytes and not the length of the head, which is not recorded; where the
    // instruction ends is for the decoder to find.
    o.r = decode_instruction(&o.in, c.b, CASE_BYTES, c.x64 ? INSN_MODE_64 : INSN_MODE_32);
    if (o.r)
        return o;
    const insn &in = o.in;
    o.len = in.length;
    o.modrm = in.modrm.nbytes != 0;
    if (in.attr & INSN_ATTR_MOFFSET) {
        // A direct memory offset is stored with the immediates by the decoder but is a
        // displacement to capstone. An eight-byte offset is held as 4 + 4, so disp becomes 8 and
        // imm 0.
        o.disp = in.moffset1.nbytes + in.moffset2.nbytes;
        o.imm = 0;
    } else {
        o.disp = in.displacement.nbytes;
        // Capstone reports only the last immediate of a two-immediate form.
        o.imm = (in.attr & INSN_ATTR_IMM2) ? in.immediate2.nbytes
                                           : in.immediate.nbytes + in.immediate2.nbytes;
    }
    return o;
}

// ---------------------------------------------------------------- capstone

struct capstone_oracle {
    // One handle per mode, since the mode is fixed when a handle is opened.
    csh h64 = 0, h32 = 0;
    capstone_oracle() {
        cs_open(CS_ARCH_X86, CS_MODE_64, &h64);
        cs_open(CS_ARCH_X86, CS_MODE_32, &h32);
        // Without the detail option the encoding offsets and sizes read in run() are not filled
        // in.
        cs_option(h64, CS_OPT_DETAIL, CS_OPT_ON);
        cs_option(h32, CS_OPT_DETAIL, CS_OPT_ON);
    }
    ~capstone_oracle() {
        cs_close(&h64);
        cs_close(&h32);
    }
    oracle_result run(const test_case &c) {
        oracle_result o{};
        cs_insn *i = nullptr;
        // Asks for a single instruction. A count of 0 means that capstone refused the bytes, and
        // the result then keeps ok = false.
        size_t n = cs_disasm(c.x64 ? h64 : h32, c.b, CASE_BYTES, 0, 1, &i);
        if (n == 1) {
            o.ok = true;
            o.len = i->size;
            const cs_x86_encoding &e = i->detail->x86.encoding;
            // An offset of 0 can stand for "none", because an opcode byte always comes before a
            // ModRM byte.
            o.modrm = e.modrm_offset != 0;
            o.disp = e.disp_size;
            o.imm = e.imm_size;
            o.text = std::string(i->mnemonic) + " " + i->op_str;
        }
        if (i)
            cs_free(i, n);
        return o;
    }
};

// ---------------------------------------------------------------- objdump

// Disassembles every case of one mode in a single objdump run.
std::map<size_t, oracle_result> run_objdump(const std::vector<test_case> &cases,
                                            const std::vector<size_t> &index, bool x64) {
    // The position in the blob is tied to the position in index: slot n starts at n * 32 and holds
    // case index[n]. The parser below relies on this to find its way back.
    std::vector<unsigned char> blob;
    for (size_t k : index) {
        blob.insert(blob.end(), cases[k].b, cases[k].b + CASE_BYTES);
        // 17 one-byte NOPs. If the case ends in the middle of an instruction, objdump takes some
        // of them as its tail, and the rest bring it back in step before the next slot.
        blob.insert(blob.end(), SLOT - CASE_BYTES, 0x90);
    }
    char bin[] = "/tmp/insn_diff_XXXXXX";
    int fd = mkstemp(bin);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, blob.data(), blob.size()), (ssize_t)blob.size());
    close(fd);
    // A line width of 16 bytes keeps each instruction on one output line; with a narrower width a
    // long one would continue on a second line and its bytes would be miscounted.
    std::string cmd = std::string(OBJDUMP_PATH) + " -D -b binary --insn-width=16 -m " +
                      (x64 ? "i386:x86-64 -M intel,intel64 " : "i386 -M intel ") + bin;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::map<size_t, oracle_result> out;
    char line[1024];
    while (p && fgets(line, sizeof line, p)) {
        // "   1a0:\t66 0f 38 00 c1       \tpshufb xmm0,xmm1"
        char *colon = std::strchr(line, ':');
        char *tab1 = std::strchr(line, '\t');
        // Skips headings and blank lines: an instruction line has its address and colon before the
        // first tab.
        if (!colon || !tab1 || colon > tab1)
            continue;
        char *end;
        unsigned long addr = std::strtoul(line, &end, 16);
        // Only the instruction at the start of a slot is the answer to a case; what follows it is
        // the leftover tail and the NOPs. Requiring the number to end at the colon rejects text
        // that merely begins with hex digits.
        if (end != colon || addr % SLOT)
            continue;
        char *tab2 = std::strchr(tab1 + 1, '\t');
        std::string bytes(tab1 + 1, tab2 ? tab2 : tab1 + std::strlen(tab1));
        oracle_result o{};
        // Counts pairs of hex digits that start the column or follow a blank: "66 0f 38 00 c1"
        // gives 5.
        for (size_t i = 0; i + 1 < bytes.size(); i++)
            if (std::isxdigit((unsigned char)bytes[i]) &&
                std::isxdigit((unsigned char)bytes[i + 1]) && (i == 0 || bytes[i - 1] == ' ')) {
                o.len++;
                i++;
            }
        o.text = tab2 ? std::string(tab2 + 1) : std::string();
        while (!o.text.empty() && (o.text.back() == '\n' || o.text.back() == ' '))
            o.text.pop_back();
        // A length above 15 means that objdump went on into the padding, which no valid
        // instruction can do, so it counts as a refusal.
        o.ok = o.text.find("(bad)") == std::string::npos && !o.text.empty() && o.len <= CASE_BYTES;
        // For address 0x1a0 = 416 the slot is 13, and the result belongs to case index[13]. A case
        // for which no line starts at its slot gets no entry, and the caller notices that by the
        // size of the map.
        out[index[addr / SLOT]] = o;
    }
    if (p)
        pclose(p);
    unlink(bin);
    return out;
}

// ---------------------------------------------------------------- rules

bool is_legacy_prefix(unsigned char b) {
    // Asks the decoder's own table, and so depends on the prefix kinds from INSN_PFX_OPND to
    // INSN_PFX_ADDR being numbered without a gap or a stranger in between. REX and VEX kinds lie
    // outside that range.
    insn_attr_t k = insn_prefix_kind(opcode_attribute(b));
    return k >= INSN_PFX_OPND && k <= INSN_PFX_ADDR;
}

// Position of the first byte after the legacy prefixes.
int after_legacy(const test_case &c) {
    // Returns CASE_BYTES when the whole case consists of prefixes, so a caller has to check the
    // result before using it as an index.
    int i = 0;
    while (i < CASE_BYTES && is_legacy_prefix(c.b[i]))
        i++;
    return i;
}

// Looks only at the leading run of prefixes; the same byte value later in the case is an opcode or
// an operand.
bool has_legacy(const test_case &c, unsigned char p) {
    for (int i = 0; i < after_legacy(c); i++)
        if (c.b[i] == p)
            return true;
    return false;
}

// Repeats are not counted, as the decoder stores a repeated prefix only once: f0 f0 66 gives 2.
int distinct_legacy(const test_case &c) {
    bool seen[256] = {};
    int n = 0;
    for (int i = 0; i < after_legacy(c); i++)
        if (!seen[c.b[i]]) {
            seen[c.b[i]] = true;
            n++;
        }
    return n;
}

// Exclusions: where the decoder differs from the processor on purpose.
const char *excluded(const test_case &c) {
    // The decoder has four prefix slots and takes a fifth distinct prefix as the opcode, so from
    // there on it reads a different instruction from the processor.
    if (distinct_legacy(c) > 4)
        return "more than four distinct legacy prefixes";
    int i = after_legacy(c);
    // After REX the decoder takes the next byte as the opcode, whatever it is. The test for any
    // prefix kind also covers a second REX or a VEX byte there. The bound keeps i + 1 inside the
    // case.
    if (c.x64 && i + 1 < CASE_BYTES && (c.b[i] & 0xf0) == 0x40 &&
        insn_prefix_kind(opcode_attribute(c.b[i + 1])))
        return "a prefix after REX";
    static const unsigned char xen[] = {0x0f, 0x0b, 0x78, 0x65, 0x6e};
    static const unsigned char kvm[] = {0x0f, 0x0b, 0x6b, 0x76, 0x6d};
    // The marker is looked for at the very start only. To a disassembler it is a UD2 followed by
    // other bytes, so the lengths could not agree.
    if (!std::memcmp(c.b, xen, 5) || !std::memcmp(c.b, kvm, 5))
        return "emulate prefix";
    return nullptr;
}

// Finds the marks that run parallel to one attribute table. The result is indexed by opcode, or by
// reg for a group, and is null when there is no such table.
const uint8_t *table_marks(int directory, int row, int column) {
    for (unsigned i = 0; i < insn_table_ref_count; i++) {
        const insn_table_ref &r = insn_table_refs[i];
        if (r.directory == directory && r.row == row && r.column == column)
            return insn_attribute_marks + r.offset;
    }
    return nullptr;
}

int last_prefix(const insn &in) {
    // The low two bits of the last VEX payload byte are pp, in bytes[1] for the two-byte form and
    // in bytes[2] for the longer ones: c5 f9 gives 1. This is the same numbering as
    // last_prefix_kind, so callers can use the result as a table column either way.
    if (in.vex_prefix.value)
        return in.vex_prefix.bytes[in.vex_prefix.nbytes == 2 ? 1 : 2] & 3;
    return in.prefixes.bytes[3] ? (int)last_prefix_kind(in.prefixes.bytes[3]) : 0;
}

// What the table file says about the entry that decided the decode: the
// opcode's entry, or its group member's when the group has tables.
uint8_t entry_marks(const insn &in) {
    // Repeats the decoder's own table walk to find the entry it used, and returns the marks stored
    // for that entry. Many rules rest on it, so a change to the lookup order in the decoder has to
    // be made here as well. A return of 0 means that the opcode is not defined at all.
    int lp = last_prefix(in);
    const insn_field &op = in.opcode;
    insn_byte_t last = op.bytes[op.nbytes ? op.nbytes - 1 : 0];
    const uint8_t *t = nullptr;
    insn_attr_t a = 0;
    int col = 0;
    if (in.vex_prefix.value) {
        // The map is fixed at 1 for the two-byte form. The mask differs for the other two, five
        // bits for VEX and three for EVEX.
        int map = in.vex_prefix.nbytes == 2   ? 1
                  : in.vex_prefix.nbytes == 3 ? in.vex_prefix.bytes[1] & 0x1f
                                              : in.vex_prefix.bytes[1] & 7;
        // Read with pp 0 first, only to learn whether the opcode is a group. For a group the pp
        // selects the member's table and not the opcode's, so the opcode entry stays in column 0.
        a = vex_attribute(last, (insn_byte_t)map, 0);
        col = insn_group_id(a) ? 0 : lp;
        t = table_marks(INSN_DIR_VEX, map, col);
        a = vex_attribute(last, (insn_byte_t)map, (insn_byte_t)lp);
    } else if (op.nbytes == 1 && !(in.rex_prefix.nbytes == 2 && (in.rex_prefix.bytes[1] & 0x80))) {
        // Reached by single-byte opcodes, except when REX2 has bit 7 of its payload set: such an
        // opcode is also one byte long but belongs to map 1 and is handled in the next branch.
        t = primary_table_marks;
        a = opcode_attribute(last);
    } else {
        // Three opcode bytes mean 0F 38 or 0F 3A, tables 2 and 3. Anything else here is table 1,
        // with or without a 0F byte.
        int e = op.nbytes == 3 ? (op.bytes[1] == 0x38 ? 2 : 3) : 1;
        const insn_attr_t *base = escape_table_directory[e][0];
        // A prefix changes the column only where the base entry is marked as having variants.
        // Otherwise it is an ordinary prefix, and the base entry is the one that was used.
        col = base && (base[last] & INSN_ATTR_VARIANT) ? lp : 0;
        t = table_marks(INSN_DIR_ESCAPE, e, col);
        a = escape_table_directory[e][col][last];
    }
    if (!t)
        return 0;
    uint8_t m = t[last];
    int g = (int)insn_group_id(a);
    // Groups without tables are skipped, because then the opcode's own marks are all there is.
    if (g && in.modrm.nbytes && group_table_directory[g][0]) {
        int reg = (in.modrm.bytes[0] >> 3) & 7;
        bool variant = group_table_directory[g][0][reg] & INSN_ATTR_VARIANT;
        // Falls back to column 0 when the member has no variants, when there is no prefix, or when
        // the group has no table for this prefix.
        int gc = variant && lp && group_table_directory[g][lp] ? lp : 0;
        // The member's marks replace those of the opcode, except for the 64-bit mark, which holds
        // for the opcode as a whole and has to survive.
        m = (uint8_t)((m & MARK_I64) | table_marks(INSN_DIR_GROUP, g, gc)[reg]);
        // A prefix without a group table of its own falls back to the base.
        if (variant && lp && !group_table_directory[g][lp])
            m = (uint8_t)((m & ~MARK_DEFINED) | MARK_COPIED);
    }
    return m;
}

// The opcode that a decode used, without its ModRM: mode, encoding, map,
// mandatory prefix (or pp), W for VEX/EVEX, and the opcode byte.
std::string opcode_key(const test_case &c, const insn &in, int lp) {
    // CPUID in 64-bit code gives "1/0/1/0/0/a2". The ModRM byte and the vector length are left out
    // on purpose: two cases with the same key differ only in these or in their operands, which is
    // what the rules using the key want to know.
    char b[64];
    // Keeps encodings apart that share map and opcode: 2, 3 and 4 for the VEX and EVEX prefixes by
    // length, 9 for REX2 and 0 for legacy.
    int kind = in.vex_prefix.nbytes ? in.vex_prefix.nbytes : in.rex_prefix.nbytes == 2 ? 9 : 0;
    int map = 0, w = 0;
    if (in.vex_prefix.nbytes == 2) {
        map = 1;
    } else if (in.vex_prefix.nbytes) {
        map = in.vex_prefix.bytes[1] & (in.vex_prefix.nbytes == 3 ? 0x1f : 7);
        w = in.vex_prefix.bytes[2] >> 7;
    } else {
        // For three-byte opcodes the second byte itself, 38 or 3A, serves as the map number; it
        // cannot collide with 0 or 1.
        map = in.opcode.nbytes == 1 ? 0 : in.opcode.nbytes == 2 ? 1 : in.opcode.bytes[1];
    }
    std::snprintf(b, sizeof b, "%d/%d/%d/%d/%d/%02x", c.x64, kind, map, lp, w,
                  in.opcode.bytes[in.opcode.nbytes ? in.opcode.nbytes - 1 : 0]);
    return b;
}

// Everything a rule may look at for one disagreement. It holds references into the caller's data
// and is meant to live only while the rules are being tried.
struct verdict {
    const test_case &c;
    const ours_result &o;
    const oracle_result &x; // the oracle compared
    const oracle_result &y; // the other oracle
    bool capstone;
    // Opcode keys that an oracle decoded, agreeing with us, in some case.
    const std::map<std::string, int> &known;
};

// The usual direction of a disagreement: the decoder accepted the bytes and the oracle did not.
// Rules that require it cannot hide a wrong length or a wrongly refused instruction.
bool ok_refused(const verdict &v) {
    return v.o.r == 0 && !v.x.ok;
}

int opcode_byte(const verdict &v) {
    return v.o.in.opcode.bytes[v.o.in.opcode.nbytes - 1];
}

bool legacy_map(const verdict &v, int map) {
    // Excludes VEX, EVEX and REX2, whose opcode is in a map without escape bytes. A map of 2 or 3
    // means just "three opcode bytes"; 0F 38 and 0F 3A are not told apart here.
    const insn &in = v.o.in;
    return !in.vex_prefix.nbytes && in.rex_prefix.nbytes != 2 &&
           in.opcode.nbytes == (map == 0   ? 1
                                : map == 1 ? 2
                                           : 3);
}

// A named reason why a disagreement is expected. The name is printed with its count, so a rule
// that suddenly explains many more cases can be noticed.
struct rule {
    const char *name;
    bool (*explains)(const verdict &v);
};

// Tried from top to bottom, and the first match takes the case. The order therefore affects which
// name is counted, but not whether the case passes. Each condition should stay as narrow as its
// name, because a match removes the case from the failures.
const rule rules[] = {
    // Where the decoder differs from the processor by design.
    {"opcode not defined in the map: decoded by its table entry",
     [](const verdict &v) {
         // Neither mark is set, so the table has no instruction there and its attribute word still
         // leads to a decode.
         return ok_refused(v) && !(entry_marks(v.o.in) & (MARK_DEFINED | MARK_COPIED));
     }},
    {"mandatory prefix not defined for the opcode: decoded as the base form",
     [](const verdict &v) { return ok_refused(v) && (entry_marks(v.o.in) & MARK_COPIED); }},
    {"invalid in 64-bit mode: the tables do not depend on the mode",
     [](const verdict &v) { return ok_refused(v) && v.c.x64 && (entry_marks(v.o.in) & MARK_I64); }},
    {"66, F2 and F3 together: the last one selects the table, the processor ranks them",
     [](const verdict &v) {
         // Adds three yes/no answers, so repeats of a single prefix do not count as a mixture. VEX
         // forms are left out, as they take their prefix from pp.
         int n = has_legacy(v.c, 0x66) + has_legacy(v.c, 0xf2) + has_legacy(v.c, 0xf3);
         return n > 1 && !v.o.in.vex_prefix.nbytes;
     }},
    {"VEX- or EVEX-only group member in legacy form: only VEX forms are checked there",
     [](const verdict &v) {
         return ok_refused(v) && !v.o.in.vex_prefix.nbytes &&
                (v.o.in.attr & (INSN_ATTR_VEX_ONLY | INSN_ATTR_EVEX_ONLY));
     }},
    {"EVEX form of a VEX-only instruction: one attribute bit accepts both",
     [](const verdict &v) {
         // The converse, an EVEX-only entry, has to be excluded, or the rule would also excuse
         // refusals of proper EVEX instructions.
         return ok_refused(v) && v.o.in.vex_prefix.nbytes == 4 &&
                !(v.o.in.attr & INSN_ATTR_EVEX_ONLY);
     }},
    {"MOV CR/DR ignore mod and are register-only: the decoder reads mod as usual",
     [](const verdict &v) {
         // Not limited to refusals: with mod 1 or 2, for example, the decoder adds a displacement
         // that the processor does not read, so both sides accept the bytes and differ in length.
         return v.o.r == 0 && legacy_map(v, 1) && opcode_byte(v) >= 0x20 &&
                opcode_byte(v) <= 0x23 && (v.o.in.modrm.bytes[0] >> 6) != 3;
     }},
    {"register-only or memory-only opcode in the other ModRM form: forms are not checked",
     [](const verdict &v) {
         if (!ok_refused(v) || !v.o.in.modrm.nbytes)
             return false;
         uint8_t m = entry_marks(v.o.in);
         bool reg = (v.o.in.modrm.bytes[0] >> 6) == 3;
         // The two VEX marks count only when a VEX or EVEX prefix is there, since the legacy form
         // of the same entry may allow both ModRM forms.
         return ((m & MARK_REGONLY) && !reg) || ((m & MARK_MEMONLY) && reg) ||
                ((m & MARK_VEX_REGONLY) && v.o.in.vex_prefix.nbytes && !reg) ||
                ((m & MARK_VEX_MEMONLY) && v.o.in.vex_prefix.nbytes && reg);
     }},
    {"a legacy prefix selects a VEX/EVEX-only variant: refused, where the processor's "
     "other form would ignore the prefix",
     [](const verdict &v) {
         const insn &in = v.o.in;
         int lp = last_prefix(in);
         // Looks at the opposite direction, a refusal by the decoder alone, which needs a prefix
         // that could have selected the variant and an opcode that was read.
         if (v.o.r != INSN_ERR_INVAL || in.vex_prefix.nbytes || !lp || !in.opcode.nbytes)
             return false;
         int e = in.opcode.nbytes == 3 ? (in.opcode.bytes[1] == 0x38 ? 2 : 3) : 1;
         if (in.opcode.nbytes == 1)
             return false;
         // The entry is looked up again, since a refusal leaves the attribute in the insn at 0.
         insn_attr_t a = escape_table_directory[e][lp][opcode_byte(v)];
         return (a & (INSN_ATTR_VEX_ONLY | INSN_ATTR_EVEX_ONLY)) != 0;
     }},
    {"VIA PadLock (0F A6, 0F A7): only a few ModRM values name an operation",
     [](const verdict &v) {
         return ok_refused(v) && legacy_map(v, 1) &&
                (opcode_byte(v) == 0xa6 || opcode_byte(v) == 0xa7);
     }},
    {"3DNow!: the suffix byte names the operation (the decoder reads it as an immediate "
     "and does not check it)",
     [](const verdict &v) {
         // When both sides accept, the lengths must still be equal; only the way the suffix byte
         // is reported may differ.
         return v.o.r == 0 && legacy_map(v, 1) && v.o.in.opcode.bytes[1] == 0x0f &&
                (!v.x.ok || v.x.len == v.o.len);
     }},
    {"Key Locker wide forms (F3 0F 38 D8) exist for ModRM.reg 0-3 with memory only",
     [](const verdict &v) {
         return ok_refused(v) && legacy_map(v, 2) && opcode_byte(v) == 0xd8 &&
                last_prefix(v.o.in) == 2;
     }},
    {"AMX tile instruction with a form, W or L that it does not allow",
     [](const verdict &v) {
         const insn &in = v.o.in;
         int op = opcode_byte(v);
         // Restricted to the three-byte VEX form with map 2, so other maps with these opcode bytes
         // are not excused.
         return ok_refused(v) && in.vex_prefix.nbytes && in.vex_prefix.nbytes < 4 &&
                (in.vex_prefix.nbytes == 3 && (in.vex_prefix.bytes[1] & 0x1f) == 2) &&
                (op == 0x49 || op == 0x4b || op == 0x5c || op == 0x5e);
     }},
    {"VMASKMOV register form (0F 38 2C-2F in VEX form is memory-only)",
     [](const verdict &v) {
         const insn &in = v.o.in;
         int op = opcode_byte(v);
         return ok_refused(v) && in.vex_prefix.nbytes && in.vex_prefix.nbytes < 4 && op >= 0x2c &&
                op <= 0x2f && (in.modrm.bytes[0] >> 6) == 3;
     }},
    {"ModRM or operand form the opcode does not allow (the oracle decodes other forms)",
     [](const verdict &v) {
         // Some other case with the same key was accepted by an oracle at the same length. The
         // opcode as such is then right, and only the operands of this one can be at fault.
         return ok_refused(v) && v.known.count(opcode_key(v.c, v.o.in, last_prefix(v.o.in)));
     }},
    {"VEX/EVEX W or L that the instruction does not allow (an oracle decodes other W, L)",
     [](const verdict &v) {
         if (!ok_refused(v) || !v.o.in.vex_prefix.nbytes)
             return false;
         // Works on a copy because the next lines change the prefix byte that holds W.
         insn in = v.o.in;
         int lp = last_prefix(in);
         for (int w = 0; w < 2; w++) {
             // Replaces bit 7 and keeps the other bits, trying both values of W. The vector length
             // needs no loop, as it is not part of the key.
             in.vex_prefix.bytes[2] = (insn_byte_t)((in.vex_prefix.bytes[2] & 0x7f) | w << 7);
             if (v.known.count(opcode_key(v.c, in, lp)))
                 return true;
         }
         return false;
     }},
    {"VSIB gather or scatter without a SIB byte, or in EVEX form without a mask",
     [](const verdict &v) {
         const insn &in = v.o.in;
         int map = in.vex_prefix.nbytes ? in.vex_prefix.bytes[1] & 7 : 0;
         int op = opcode_byte(v);
         // The low three bits of the fourth prefix byte name the mask register, and gathers may
         // not use 0. The EVEX generator always leaves them 0, so its gathers all come here.
         bool no_mask = in.vex_prefix.nbytes == 4 && !(in.vex_prefix.bytes[3] & 7);
         return ok_refused(v) && in.vex_prefix.nbytes && map == 2 && (!in.sib.nbytes || no_mask) &&
                ((op >= 0x90 && op <= 0x93) || (op >= 0xa0 && op <= 0xa3) || op == 0xc6 ||
                 op == 0xc7);
     }},
    {"VEX form of an EVEX-only instruction whose entry also serves a legacy one",
     [](const verdict &v) {
         return ok_refused(v) && v.o.in.vex_prefix.nbytes && v.o.in.vex_prefix.nbytes < 4 &&
                (entry_marks(v.o.in) & MARK_NO_VEX);
     }},
    {"EVEX-only group member in VEX form: the ModRM step checks VEX acceptance only",
     [](const verdict &v) {
         return ok_refused(v) && v.o.in.vex_prefix.nbytes && v.o.in.vex_prefix.nbytes < 4 &&
                (v.o.in.attr & INSN_ATTR_EVEX_ONLY);
     }},
    {"VEX pp on a group member without pp tables: the group lookup ignores it",
     [](const verdict &v) {
         const insn &in = v.o.in;
         // The map is worked out as in entry_marks, and the entry is read with pp 0 to see whether
         // the opcode is a group. The last condition makes sure that the member really has no
         // variants by prefix.
         return ok_refused(v) && in.vex_prefix.nbytes && last_prefix(in) && in.modrm.nbytes &&
                insn_group_id(
                    vex_attribute(opcode_byte(v),
                                  (insn_byte_t)(in.vex_prefix.nbytes == 2
                                                    ? 1
                                                    : in.vex_prefix.bytes[1] &
                                                          (in.vex_prefix.nbytes == 3 ? 0x1f : 7)),
                                  0)) &&
                !(in.attr & INSN_ATTR_VARIANT);
     }},
    {"complex FP16 multiply with the destination equal to a source",
     [](const verdict &v) {
         const insn &in = v.o.in;
         int op = opcode_byte(v);
         return ok_refused(v) && in.vex_prefix.nbytes == 4 && (in.vex_prefix.bytes[1] & 7) == 6 &&
                (op == 0x56 || op == 0x57 || op == 0xd6 || op == 0xd7);
     }},
    {"objdump decodes a VEX/EVEX opcode under a pp that the manuals do not define for it",
     [](const verdict &v) {
         // Applies to objdump alone, and only where the decoder refused bytes that objdump
         // accepted.
         if (v.capstone || v.o.r != INSN_ERR_INVAL || !v.x.ok || v.o.in.vex_prefix.nbytes < 2)
             return false;
         insn in = v.o.in;
         for (int pp = 0; pp < 4; pp++)
             for (int w = 0; w < 2; w++) {
                 in.vex_prefix.bytes[2] = (insn_byte_t)((in.vex_prefix.bytes[2] & 0x7f) | w << 7);
                 // Skips the pp of the case itself: a match there would mean that the decoder
                 // refuses an opcode it accepts elsewhere, which must stay a failure.
                 if (pp != last_prefix(v.o.in) && v.known.count(opcode_key(v.c, in, pp)))
                     return true;
             }
         // A group member that the table gives a VEX form under pp 0.
         int map = in.vex_prefix.nbytes == 2
                       ? 1
                       : in.vex_prefix.bytes[1] & (in.vex_prefix.nbytes == 3 ? 0x1f : 7);
         insn_attr_t a = vex_attribute(opcode_byte(v), (insn_byte_t)map, 0);
         // The index of the ModRM byte in the raw case, needed because a refused decode has not
         // read it: all prefix bytes and one opcode byte. For c5 f9 71 d0 it is 0 + 0 + 2 + 1 = 3,
         // the byte d0.
         int at = in.prefixes.nbytes + in.rex_prefix.nbytes + in.vex_prefix.nbytes + 1;
         return insn_group_id(a) && at < CASE_BYTES &&
                (group_attribute(v.c.b[at], 0, a) & INSN_ATTR_VEX);
     }},
    {"a prefix the opcode does not use (the oracle decodes it without the prefix)",
     [](const verdict &v) {
         // Looks up the key with prefix 0, the same opcode without the prefix. An entry with
         // variants is left out, since there the prefix does have a meaning.
         return ok_refused(v) && last_prefix(v.o.in) && !v.o.in.vex_prefix.nbytes &&
                !(v.o.in.attr & INSN_ATTR_VARIANT) && v.known.count(opcode_key(v.c, v.o.in, 0));
     }},
    // Oracle blind spots.
    {"capstone refuses LOCK on an instruction that cannot be locked",
     [](const verdict &v) { return v.capstone && ok_refused(v) && has_legacy(v.c, 0xf0); }},
    {"capstone accepts an opcode that the map does not define or refuses in legacy form "
     "(objdump refuses it too)",
     [](const verdict &v) {
         bool undefined = v.o.r == 0 && !(entry_marks(v.o.in) & (MARK_DEFINED | MARK_COPIED));
         bool refused = v.o.r == INSN_ERR_INVAL && !v.o.in.vex_prefix.nbytes;
         // Needs objdump on the decoder's side as well. If both oracles accepted the bytes, the
         // decoder would be the odd one out and the case must fail.
         return v.capstone && v.x.ok && !v.y.ok && (undefined || refused);
     }},
    {"capstone decodes 0F 78 without 66 as EXTRQ (objdump agrees with the decoder: VMREAD)",
     [](const verdict &v) {
         // Here and in several rules below, the other oracle has to confirm the decoder's length
         // before capstone is overruled.
         return v.capstone && v.o.r == 0 && legacy_map(v, 1) && opcode_byte(v) == 0x78 && v.y.ok &&
                v.y.len == v.o.len;
     }},
    {"capstone lacks the instruction (objdump agrees with the decoder)",
     [](const verdict &v) { return v.capstone && ok_refused(v) && v.y.ok && v.y.len == v.o.len; }},
    {"capstone gives the operand size as displacement size under 66 or VEX.pp 66",
     [](const verdict &v) {
         // A VEX or EVEX prefix carries 66 in its pp field; otherwise it is looked for among the
         // legacy prefixes.
         bool opsize = v.o.in.vex_prefix.nbytes ? last_prefix(v.o.in) == 1 : has_legacy(v.c, 0x66);
         // Only the sizes 4 against 2 are let through. Length, ModRM and immediate must agree, so
         // a really wrong displacement does not pass.
         return v.capstone && v.o.r == 0 && v.x.ok && v.x.len == v.o.len && opsize &&
                v.o.disp == 4 && v.x.disp == 2 && v.o.modrm == v.x.modrm && v.o.imm == v.x.imm;
     }},
    {"capstone gives the operand size as immediate size of RORX",
     [](const verdict &v) {
         return v.capstone && v.o.r == 0 && v.x.ok && v.x.len == v.o.len &&
                v.o.in.vex_prefix.nbytes && opcode_byte(v) == 0xf0 && v.o.imm == 1;
     }},
    {"capstone gives no usable immediate size for far pointers",
     [](const verdict &v) {
         return v.capstone && v.o.r == 0 && v.x.ok && v.x.len == v.o.len &&
                insn_imm_kind(v.o.in.attr) == INSN_IMM_PTR;
     }},
    {"capstone gives the operand size as immediate size of IN/OUT imm8",
     [](const verdict &v) {
         return v.capstone && v.o.r == 0 && v.x.ok && v.x.len == v.o.len && legacy_map(v, 0) &&
                (opcode_byte(v) == 0xe5 || opcode_byte(v) == 0xe7) && v.o.imm == 1;
     }},
    {"capstone takes 66 on a 64-bit near branch as a 16-bit displacement (AMD)",
     [](const verdict &v) {
         // Covers CALL and JMP rel32 in the one-byte map and the conditional jumps 0F 80 to 0F 8F.
         // With a 16-bit displacement the instruction would be two bytes shorter, hence the check
         // against objdump's length.
         int op = opcode_byte(v);
         bool branch =
             legacy_map(v, 0) ? op == 0xe8 || op == 0xe9 : legacy_map(v, 1) && (op & 0xf0) == 0x80;
         return v.capstone && v.c.x64 && branch && has_legacy(v.c, 0x66) && v.y.ok &&
                v.y.len == v.o.len;
     }},
    {"capstone decodes UD0 and UD1 without the ModRM byte of current processors",
     [](const verdict &v) {
         return v.capstone && v.o.r == 0 && legacy_map(v, 1) &&
                (opcode_byte(v) == 0xb9 || opcode_byte(v) == 0xff) && v.y.ok && v.y.len == v.o.len;
     }},
    {"capstone refuses segment-register moves with REX.R",
     [](const verdict &v) {
         return v.capstone && ok_refused(v) && legacy_map(v, 0) &&
                (opcode_byte(v) == 0x8c || opcode_byte(v) == 0x8e) &&
                (v.o.in.rex_prefix.bytes[0] & 4);
     }},
    {"objdump joins FWAIT with the x87 instruction after it, or shows REX before it alone",
     [](const verdict &v) {
         return !v.capstone && v.o.r == 0 && legacy_map(v, 0) && opcode_byte(v) == 0x9b;
     }},
    {"objdump decodes the 386/486 test-register moves 0F 24 and 0F 26",
     [](const verdict &v) {
         return !v.capstone && !v.c.x64 && v.o.r == 0 && legacy_map(v, 1) &&
                (opcode_byte(v) == 0x24 || opcode_byte(v) == 0x26);
     }},
};

// Encodings that neither oracle knows: APX (REX2, EVEX map 4), VEX map 7,
// and the VEX forms of AVX-VNNI-INT16 (0F 38 D2/D3), SM3/SM4 (0F 38 DA,
// 0F 3A DE) and SHA512 (F2 0F 38 CB-CD). The fixture table checks them.
bool no_oracle_covers(const ours_result &o) {
    // Decides which cases skip the comparison. REX2 cases skip it even when refused; the VEX and
    // EVEX encodings skip it only when the decoder accepted them, so refusals in those maps are
    // still compared with both oracles.
    const insn &in = o.in;
    if (in.rex_prefix.nbytes == 2)
        return true;
    if (o.r == 0 && in.vex_prefix.nbytes) {
        int map = in.vex_prefix.nbytes == 2
                      ? 1
                      : in.vex_prefix.bytes[1] & (in.vex_prefix.nbytes == 3 ? 0x1f : 7);
        // With a VEX or EVEX prefix the opcode is a single byte, so bytes[0] is the whole of it.
        int op = in.opcode.bytes[0], pp = last_prefix(in);
        bool vex = in.vex_prefix.nbytes < 4;
        return map == 4 || map == 7 ||
               (vex && map == 2 && (op == 0xd2 || op == 0xd3 || op == 0xda)) ||
               (vex && map == 2 && pp == 3 && op >= 0xcb && op <= 0xcd) ||
               (vex && map == 3 && op == 0xde);
    }
    return false;
}

bool agrees(const ours_result &o, const oracle_result &x, bool capstone) {
    // First of all both must accept or both refuse. Two refusals agree whatever their reasons,
    // since the oracles give none that could be compared.
    if ((o.r == 0) != x.ok)
        return false;
    if (o.r)
        return true;
    if (o.len != x.len)
        return false;
    return !capstone || (o.modrm == x.modrm && o.disp == x.disp && o.imm == x.imm);
}

std::string hex_of(const test_case &c) {
    std::string s;
    // Two digits, a blank and the terminating zero.
    char b[4];
    for (int i = 0; i < CASE_BYTES; i++) {
        std::snprintf(b, sizeof b, "%02x ", c.b[i]);
        s += b;
    }
    return s;
}

} // namespace

TEST(InsnDifferential, AgreesWithObjdumpAndCapstone) {
    // A plain TEST has no SetUp, so the tables are filled here; the rules read the directories as
    // well.
    init_decoder_tables();
    generator g;
    g.one_byte_map();
    g.escape_maps();
    g.vex_maps();
    g.evex_maps();
    g.modrm_forms();
    g.random_strings(30000);
    const auto &cases = g.cases;

    // Objdump is given one mode for a whole file, so the cases are split by mode. The lists keep
    // the original indexes, and the results come back under them.
    std::vector<size_t> i64, i32;
    for (size_t k = 0; k < cases.size(); k++)
        (cases[k].x64 ? i64 : i32).push_back(k);
    auto od = run_objdump(cases, i64, true);
    auto od32 = run_objdump(cases, i32, false);
    // No key occurs twice, because each case went into exactly one of the two lists.
    od.insert(od32.begin(), od32.end());
    // One missing slot would mean that results are absent or belong to other cases. Comparing on
    // would give a flood of false reports, so the test stops here.
    ASSERT_EQ(od.size(), cases.size()) << "objdump lost step with the case slots";

    capstone_oracle cs;
    std::vector<ours_result> ours(cases.size());
    std::vector<oracle_result> capst(cases.size());
    // Index 0 is objdump and 1 is capstone, the same meaning that "which" has in both loops.
    std::map<std::string, int> known[2];
    // Has to run over all cases before any is judged: the case that makes an opcode known may come
    // after the one that needs it.
    for (size_t k = 0; k < cases.size(); k++) {
        ours[k] = run_ours(cases[k]);
        capst[k] = cs.run(cases[k]);
        for (int which = 0; which < 2; which++) {
            const oracle_result &x = which ? capst[k] : od[k];
            // Acceptance alone is not enough to make an opcode known. The lengths must match too,
            // or a shared key could excuse an opcode that the decoder reads wrongly.
            if (ours[k].r == 0 && x.ok && x.len == ours[k].len)
                known[which][opcode_key(cases[k], ours[k].in, last_prefix(ours[k].in))]++;
        }
    }

    std::map<std::string, int> known_any = known[0];
    // Keys present in both keep the count from objdump. The rules only ask whether a key is
    // present, so the counts do not matter.
    known_any.insert(known[1].begin(), known[1].end());

    // INSN_DIFF_DUMP=file lists every unexplained case there.
    FILE *dump =
        std::getenv("INSN_DIFF_DUMP") ? std::fopen(std::getenv("INSN_DIFF_DUMP"), "w") : nullptr;
    std::map<std::string, int> figures, explained, unexplained_kinds;
    int unexplained = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        const test_case &c = cases[k];
        const ours_result &o = ours[k];
        // Exclusions are decided per case, before the oracles are looked at, so an excluded case
        // is counted once while a compared one is counted for each oracle.
        if (const char *why = excluded(c)) {
            figures[std::string("excluded: ") + why]++;
            continue;
        }
        if (no_oracle_covers(o)) {
            figures["excluded: no oracle knows the encoding (fixture table)"]++;
            continue;
        }
        for (int which = 0; which < 2; which++) {
            const oracle_result &x = which ? capst[k] : od[k];
            const oracle_result &y = which ? od[k] : capst[k];
            std::string name = which ? "capstone" : "objdump";
            if (agrees(o, x, which)) {
                figures[name + ": agree"]++;
                continue;
            }
            // x is the oracle being judged and y the other one, which lets a rule demand a second
            // opinion. The merged map is passed, so an opcode counts as known if either oracle
            // confirmed it.
            verdict v{c, o, x, y, which == 1, known_any};
            const rule *hit = nullptr;
            for (const rule &r : rules)
                if (r.explains(v)) {
                    hit = &r;
                    break;
                }
            if (hit) {
                figures[name + ": explained"]++;
                explained[name + ": " + hit->name]++;
                continue;
            }
            figures[name + ": unexplained"]++;
            unexplained++;
            std::string kind = name + " " + c.source;
            // Without a dump file only the first eight cases per oracle and generator are printed,
            // to keep the log readable. With one, the test is cut short at dump and each case is
            // written.
            if (dump || unexplained_kinds[kind]++ < 8)
                std::fprintf(dump ? dump : stdout,
                             "%s %s %s: ours r=%d len=%d modrm=%d disp=%d imm=%d | oracle ok=%d "
                             "len=%d modrm=%d disp=%d imm=%d '%s'\n",
                             name.c_str(), c.x64 ? "64" : "32", hex_of(c).c_str(), o.r, o.len,
                             o.modrm, o.disp, o.imm, x.ok, x.len, x.modrm, x.disp, x.imm,
                             x.text.c_str());
        }
    }
    if (dump)
        std::fclose(dump);
    // The figures are printed on success as well, so a shift between agreed and explained cases
    // can be seen although nothing fails.
    std::printf("%zu cases\n", cases.size());
    for (auto &f : figures)
        std::printf("  %-60s %d\n", f.first.c_str(), f.second);
    for (auto &f : explained)
        std::printf("  %-100s %d\n", f.first.c_str(), f.second);
    EXPECT_EQ(unexplained, 0);
}

namespace {

// Encodings that no oracle knows, with their decodes from the manuals:
// result, length, ModRM present, displacement and immediate bytes.
struct fixture {
    const char *what;
    const char *bytes;
    int result, length, modrm, disp, imm, opnd;
};

const fixture manual_fixtures[] = {
    {"REX2 ADD r/m32, r32", "d5 10 01 c8", 0, 4, 1, 0, 0, 4},
    {"REX2.W ADD r/m64, imm32", "d5 19 81 c0 78 56 34 12", 0, 8, 1, 0, 4, 8},
    {"REX2.M.W IMUL r64, r/m64 (map 1 without 0F)", "d5 88 af c1", 0, 4, 1, 0, 0, 8},
    {"REX2 JMPABS imm64", "d5 00 a1 88 77 66 55 44 33 22 11", 0, 11, 0, 8, 0, 4},
    {"REX2.W MOV r64, imm64", "d5 18 b8 01 02 03 04 05 06 07 08", 0, 11, 0, 0, 8, 8},
    {"REX2 with a SIB and disp8", "d5 30 8b 44 24 08", 0, 6, 1, 1, 0, 4},
    {"EVEX map 4 ADD r8 with new data destination", "62 f4 7c 18 00 c8", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 ADD r64, imm8", "62 f4 fc 18 83 c0 05", 0, 7, 1, 0, 1, 8},
    {"EVEX map 4 ADD r16, imm16 (66, W0)", "62 f4 7d 18 81 c0 34 12", 0, 8, 1, 0, 2, 2},
    {"EVEX map 4 CTEST r/m8, imm8", "62 f4 7c 08 f6 c0 05", 0, 7, 1, 0, 1, 4},
    {"EVEX map 4 CTEST r/m32, imm32", "62 f4 7c 08 f7 c0 78 56 34 12", 0, 10, 1, 0, 4, 4},
    {"EVEX map 4 NEG r/m32", "62 f4 7c 18 f7 d8", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 PUSH2", "62 f4 7c 18 ff f0", 0, 6, 1, 0, 0, 8},
    {"EVEX map 4 POP2", "62 f4 7c 18 8f c0", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 SHLD imm8", "62 f4 7c 08 24 c0 03", 0, 7, 1, 0, 1, 4},
    {"EVEX map 4 SHL imm8", "62 f4 7c 08 c1 e0 03", 0, 7, 1, 0, 1, 4},
    {"EVEX map 4 SHL by 1", "62 f4 7c 08 d1 e0", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 INC", "62 f4 7c 08 fe c0", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 WRUSS [rsp]", "62 f4 7d 08 65 04 24", 0, 7, 1, 0, 0, 2},
    {"EVEX map 4 ADOX", "62 f4 7e 08 66 c1", 0, 6, 1, 0, 0, 4},
    {"EVEX map 4 MOVDIR64B [rsp+disp32]", "62 f4 7d 08 f8 84 24 01 02 03 04", 0, 11, 1, 4, 0, 4},
    {"EVEX map 4 IMUL r, r/m, imm32", "62 f4 7c 08 69 c1 01 02 03 04", 0, 10, 1, 0, 4, 4},
    {"EVEX map 4 opcode that does not exist", "62 f4 7c 08 07 c0", INSN_ERR_INVAL, 0, 0, 0, 0, 4},
    {"VEX map 4 does not exist", "c4 e4 78 01 c3", INSN_ERR_INVAL, 0, 0, 0, 0, 4},
    {"map 7 URDMSR r64, imm32", "c4 e7 7b f8 c0 78 56 34 12", 0, 9, 1, 0, 4, 4},
    {"map 7 UWRMSR imm32, r64", "c4 e7 7a f8 c0 78 56 34 12", 0, 9, 1, 0, 4, 4},
    {"map 7 RDMSR r64, imm32", "c4 e7 7b f6 c0 78 56 34 12", 0, 9, 1, 0, 4, 4},
    {"map 7 without a base form", "c4 e7 78 f8 c0 78 56 34 12", INSN_ERR_INVAL, 0, 0, 0, 0, 4},
    {"VPDPWUUD", "c4 e2 70 d2 c2", 0, 5, 1, 0, 0, 4},
    {"VPDPWUSD [rax+disp8]", "c4 e2 71 d2 40 10", 0, 6, 1, 1, 0, 4},
    {"VPDPWSUDS", "c4 e2 72 d3 c2", 0, 5, 1, 0, 0, 4},
    {"VSM3MSG1", "c4 e2 70 da c2", 0, 5, 1, 0, 0, 4},
    {"VSM4KEY4", "c4 e2 72 da c2", 0, 5, 1, 0, 0, 4},
    {"VSM4RNDS4", "c4 e2 73 da c2", 0, 5, 1, 0, 0, 4},
    {"VSM3RNDS2 imm8", "c4 e3 71 de c2 05", 0, 6, 1, 0, 1, 4},
    {"VSHA512RNDS2", "c4 e2 7f cb c1", 0, 5, 1, 0, 0, 4},
    {"VSHA512MSG1", "c4 e2 7f cc c1", 0, 5, 1, 0, 0, 4},
    {"VSHA512MSG2", "c4 e2 7f cd c1", 0, 5, 1, 0, 0, 4},
};

// Unlike hex() in the other decoder test, this reads the pairs in place: blanks are skipped, and
// each pair must be written without one inside it.
std::vector<unsigned char> parse_hex(const char *s) {
    std::vector<unsigned char> out;
    for (const char *p = s; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        // The two characters are copied out first, as strtoul would otherwise run on into the
        // following digits where no blank separates the pairs.
        out.push_back((unsigned char)std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return out;
}

} // namespace

TEST(InsnDifferential, FixturesWhereNoOracleCovers) {
    init_decoder_tables();
    for (const fixture &f : manual_fixtures) {
        SCOPED_TRACE(f.what);
        test_case c{};
        auto b = parse_hex(f.bytes);
        // The bytes after the encoding stay 0 from the initialisation above, so the decoder sees a
        // full 15-byte window and has to find the end itself. A fixture may not be longer than 15
        // bytes.
        std::memcpy(c.b, b.data(), b.size());
        c.x64 = true;
        ours_result o = run_ours(c);
        EXPECT_EQ(o.r, f.result);
        // Stops when either side is a refusal. If only one is, the comparison above has already
        // reported it, and the remaining fields would add nothing but noise.
        if (o.r || f.result)
            continue;
        EXPECT_EQ(o.len, f.length);
        EXPECT_EQ(o.modrm, f.modrm != 0);
        EXPECT_EQ(o.disp, f.disp);
        EXPECT_EQ(o.imm, f.imm);
        EXPECT_EQ(o.in.opnd_bytes, f.opnd);
        // They are indeed outside both oracles.
        EXPECT_TRUE(no_oracle_covers(o));
    }
}
