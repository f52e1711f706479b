// Decoder cases: the documented decodes, the window and length rules, both
// emulate prefixes, the refusals, 32-bit and 64-bit code, and the attribute
// words that the tables must hold.
#include "guest/insn.h"
#include "guest/insn_attr.h"
#include "guest/insn_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the instruction decoder from three sides: whole decodes, single steps, and the attribute
// tables beneath them. DecodeCases runs a table of byte strings through decode_instruction; the
// tests after it look at field values, cut windows, repeated steps and initialisation. The later
// tests read attribute words directly and through the lookup functions, then empty and refill the
// table directories. Those directories are shared global state and decoding depends on them, so
// they are filled before each test.
class InsnTest : public ::testing::Test {
  protected:
    // This also runs when the directories are already full, so filling them a second time has to
    // be harmless.
    void SetUp() override { init_decoder_tables(); }
};

// Turns "66 ed" into the bytes 0x66 and 0xed. Only spaces are skipped, and the result holds
// exactly the listed bytes, so its size can serve as the decode window.
std::vector<unsigned char> hex(const char *s) {
    std::vector<unsigned char> out;
    std::string d;
    for (; *s; s++)
        if (*s != ' ')
            d += *s;
    // Takes two digits at a time; the bound i + 1 leaves out a single digit at the end instead of
    // reading past the string.
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        out.push_back((unsigned char)std::stoul(d.substr(i, 2), nullptr, 16));
    return out;
}

// Must differ from each real expectation. -1 would not do, since the modrm column uses it for "no
// ModRM byte", and the window column holds -5 in one row.
constexpr int ANY = -1000;

// One row of decode_cases, filled by position, so the order of the fields must match the rows. The
// result and the length are compared in every row; the other expectations can be switched off with
// ANY or nullptr.
struct decode_case {
    const char *what;
    const char *bytes;
    insn_mode mode;
    int window; // ANY: the byte count
    int result;
    // Stays 0 when decoding fails, even if several bytes had been consumed by then.
    int length;
    int opnd_bytes;
    int addr_bytes;
    int modrm;          // ANY, -1 for none
    int disp_bytes;     // ANY or displacement.nbytes
    int imm_bytes;      // ANY or immediate.nbytes
    int imm2_bytes;     // ANY or immediate2.nbytes
    // Wide and signed so that it can hold the negative ANY as well as an unsigned attribute word.
    long long attr;     // ANY or the attribute word
    // The fourth byte repeats the last 66, F3 or F2 seen. For "67 f3 6d" the text is 67f300f3: 67
    // and f3 in the order found, an empty slot, then f3 again.
    const char *prefix; // nullptr or prefixes.bytes[0..3] as hex
    // Counts repeats as well: fourteen 66 bytes give 14, although the stored bytes are only
    // 66000066.
    int prefix_count;   // ANY or prefixes.nbytes
};

constexpr insn_mode M64 = INSN_MODE_64, M32 = INSN_MODE_32;

// The lengths can be added up from the columns. For "c7 05 01 02 03 04 05 06 07 08" they are one
// opcode byte, one ModRM byte, four of displacement and four of immediate, 10 in all. An
// eight-byte immediate is split over two fields, so "48 b8 ..." has 4 in the imm column and 4 in
// imm2: 1 + 1 + 4 + 4 = 10.
const decode_case decode_cases[] = {
    // what, bytes, mode, window, result, length, opnd, addr, modrm, disp, imm, imm2, attr,
    // prefix, prefix count
    {"#VC: IN AL,DX", "ec", M64, ANY, 0, 1, 4, 8, -1, 0, 0, 0, 0x00800000, "00000000", 0},
    {"#VC: IN AX,DX", "66 ed", M64, ANY, 0, 2, 2, 8, -1, 0, 0, ANY, ANY, "66000066", 1},
    {"#VC: IN AL,imm8", "e4 70", M64, ANY, 0, 2, 4, 8, -1, 0, 1, ANY, 0x00801000, nullptr, ANY},
    {"#VC: REP INSB", "f3 6c", M64, ANY, 0, 2, 4, 8, -1, 0, 0, 0, 0, "f30000f3", 1},
    {"#VC: REP OUTSD, 32-bit address", "67 f3 6d", M64, ANY, 0, 3, 4, 4, -1, 0, 0, 0, 0, "67f300f3",
     2},
    {"#VC: CPUID", "0f a2", M64, ANY, 0, 2, 4, 8, -1, 0, 0, 0, 0, nullptr, ANY},
    {"#VC: RDTSC", "0f 31", M64, ANY, 0, 2, 4, 8, -1, 0, 0, 0, 0x00800000, nullptr, ANY},
    {"#VC: RDTSCP, group 11 reg 7", "0f 01 f9", M64, ANY, 0, 3, 4, 8, 0xf9, 0, 0, 0, 0x00008000,
     nullptr, ANY},

    {"empty window", "90", M64, 0, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY, ANY, ANY, ANY, nullptr,
     ANY},
    {"negative window is empty", "90", M64, -5, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY, ANY, ANY,
     ANY, nullptr, ANY},
    {"fifteen 66: the window ends in the prefixes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66",
     M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY, ANY, ANY, ANY, nullptr, ANY},
    {"fourteen 66 and NOP in a 16-byte buffer", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90 90",
     M64, ANY, 0, 15, 2, 8, -1, 0, 0, 0, 0, "66000066", 14},
    {"fifteen 66 and NOP: the sixteenth byte is outside",
     "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY,
     ANY, ANY, ANY, ANY, nullptr, ANY},
    {"repeated 66 flips the size once", "66 66 ed", M64, ANY, 0, 3, 2, 8, -1, 0, 0, 0, ANY,
     "66000066", 2},
    {"fifth distinct prefix becomes the opcode", "26 2e 36 3e 64 90", M64, ANY, 0, 5, 4, 8, -1, 0,
     0, 0, 0x00000008, "262e363e", 4},
    {"repeated F2 becomes the last prefix", "66 f2 2e f3 f2 90", M64, ANY, 0, 6, 2, 8, -1, 0, 0, 0,
     ANY, "66f32ef2", 5},
    {"66 after REX is the opcode", "48 66 90", M64, ANY, 0, 2, 8, 8, -1, 0, 0, 0, 0x00000001,
     "00000000", 0},
    {"32-bit: 48 is DEC EAX", "48", M32, ANY, 0, 1, 4, 4, -1, 0, 0, 0, 0x0000000c, nullptr, ANY},
    {"32-bit: D5 is AAD imm8", "d5 0a", M32, ANY, 0, 2, 4, 4, -1, 0, 1, 0, 0x00001010, nullptr,
     ANY},
    {"32-bit: C4 with a memory ModRM is LES", "c4 45 08", M32, ANY, 0, 3, 4, 4, 0x45, 1, 0, 0,
     0x0000800e, nullptr, ANY},
    {"32-bit: C5 with a memory ModRM is LDS", "c5 06", M32, ANY, 0, 2, 4, 4, 0x06, 0, 0, 0,
     0x0000800d, nullptr, ANY},
    {"32-bit: 62 with a memory ModRM is BOUND", "62 04 24", M32, ANY, 0, 3, 4, 4, 0x04, 0, 0, 0,
     0x0000800f, nullptr, ANY},
    {"32-bit: C5 with register bits is VEX", "c5 f8 77", M32, ANY, 0, 3, 4, 4, -1, 0, 0, 0,
     0x00100000, nullptr, ANY},
    {"two-byte VEX VZEROUPPER", "c5 f8 77", M64, ANY, 0, 3, 4, 8, -1, 0, 0, 0, 0x00100000, nullptr,
     ANY},
    {"KVM emulate prefix, CPUID", "0f 0b 6b 76 6d 0f a2", M64, ANY, 0, 7, 4, 8, -1, 0, 0, 0, 0,
     nullptr, ANY},
    {"Xen emulate prefix, NOP", "0f 0b 78 65 6e 90", M64, ANY, 0, 6, 4, 8, -1, 0, 0, 0, 0, nullptr,
     ANY},
    {"partial emulate prefix in a 4-byte window is UD2", "0f 0b 6b 76 6d", M64, 4, 0, 2, 4, 8, -1,
     0, 0, 0, 0, nullptr, ANY},
    {"VEX RDTSC is refused", "c5 f8 31", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY, ANY, ANY, ANY,
     0, nullptr, ANY},
    {"VEX group 10 member is refused", "c5 f8 00 c0", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY,
     ANY, ANY, ANY, 0, nullptr, ANY},
    {"VEX group 21 VLDMXCSR is accepted", "c5 f8 ae 10", M64, ANY, 0, 4, 4, 8, 0x10, 0, 0, 0, ANY,
     nullptr, ANY},
    {"VEX.66 group 16 VPSRLW imm", "c5 f9 71 d0 05", M64, ANY, 0, 5, 4, 8, 0xd0, 0, 1, 0, ANY,
     nullptr, ANY},
    {"VEX.NP group 16 has no VEX form", "c5 f8 71 d0 05", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY,
     ANY, ANY, ANY, ANY, 0, nullptr, ANY},
    {"EVEX-only opcode in VEX form", "c5 fb 6f c1", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, 0, nullptr, ANY},
    {"EVEX-only opcode in legacy form", "f2 0f 6f c1", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY,
     ANY, ANY, ANY, 0, nullptr, ANY},
    {"VEX-only opcode in legacy form", "66 0f 38 18 c1", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY,
     ANY, ANY, ANY, 0, nullptr, ANY},
    {"EVEX VMOVDQU8", "62 f1 7f 08 6f c1", M64, ANY, 0, 6, 4, 8, 0xc1, 0, 0, 0, 0x00508000, nullptr,
     ANY},
    {"EVEX VMOVUPS with disp8", "62 f1 7c 48 10 41 01", M64, ANY, 0, 7, 4, 8, 0x41, 1, 0, 0, ANY,
     nullptr, ANY},
    {"EVEX.W1 gives operand size 8", "62 f1 fd 48 28 c1", M64, ANY, 0, 6, 8, 8, 0xc1, 0, 0, 0, ANY,
     nullptr, ANY},
    {"VEX map 0 has no table", "c4 e0 78 10 c0", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, 0, nullptr, ANY},
    {"VEX map 8 has no table", "c4 e8 78 10 c0", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, 0, nullptr, ANY},
    {"map 4 EVEX ADD, 66 and W0: 16-bit", "62 f4 7d 08 01 c3", M64, ANY, 0, 6, 2, 8, 0xc3, 0, 0, 0,
     0x02508000, nullptr, ANY},
    {"map 4 EVEX ADD, W1: 64-bit", "62 f4 fd 08 01 c3", M64, ANY, 0, 6, 8, 8, 0xc3, 0, 0, 0, ANY,
     nullptr, ANY},
    {"map 4 EVEX group 1 with imm32", "62 f4 7c 18 81 c0 78 56 34 12", M64, ANY, 0, 10, 4, 8, 0xc0,
     0, 4, 0, ANY, nullptr, ANY},
    {"map 4 in VEX form is EVEX only", "c4 e4 78 01 c3", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY, ANY,
     ANY, ANY, ANY, 0, nullptr, ANY},
    {"map 7 URDMSR imm32", "c4 e7 7b f8 c0 78 56 34 12", M64, ANY, 0, 9, 4, 8, 0xc0, 0, 4, 0,
     0x0010b000, nullptr, ANY},
    {"map 7 has no pp 1 table", "c4 e7 79 f8 c0 78 56 34 12", M64, ANY, INSN_ERR_INVAL, 0, ANY, ANY,
     ANY, ANY, ANY, ANY, 0, nullptr, ANY},
    {"REX2 ADD", "d5 00 01 c3", M64, ANY, 0, 4, 4, 8, 0xc3, 0, 0, 0, 0x00008000, nullptr, ANY},
    {"REX2.M selects map 1", "d5 80 af c3", M64, ANY, 0, 4, 4, 8, 0xc3, 0, 0, 0, 0x00008000,
     nullptr, ANY},
    {"REX2.W with MOV imm64", "d5 08 b8 01 02 03 04 05 06 07 08", M64, ANY, 0, 11, 8, 8, -1, 0, 4,
     4, ANY, nullptr, ANY},
    {"REX2 takes no VEX after it", "d5 00 c5 f8", M64, ANY, 0, 4, 4, 8, 0xf8, 0, 0, 0, 0x0000800d,
     nullptr, ANY},
    {"REX2 cut after its first byte", "d5", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY, ANY,
     ANY, ANY, nullptr, ANY},
    {"MOV r64, imm64", "48 b8 01 02 03 04 05 06 07 08", M64, ANY, 0, 10, 8, 8, -1, 0, 4, 4,
     0x00007000, nullptr, ANY},
    {"MOV AL, moffs64", "a0 01 02 03 04 05 06 07 08", M64, ANY, 0, 9, 4, 8, -1, 0, 4, 4, 0x00840000,
     nullptr, ANY},
    {"MOV EAX, moffs32 with 67", "67 a1 01 02 03 04", M64, ANY, 0, 6, 4, 4, -1, 0, 4, 0, ANY,
     nullptr, ANY},
    {"32-bit: MOV EAX, moffs16", "67 a1 34 12", M32, ANY, 0, 4, 4, 2, -1, 0, 2, 0, ANY, nullptr,
     ANY},
    {"MOV [rip+disp32], imm32", "c7 05 01 02 03 04 05 06 07 08", M64, ANY, 0, 10, 4, 8, 0x05, 4, 4,
     0, 0x0000e000, nullptr, ANY},
    {"MOV r/m64, imm32 sign-extended", "48 c7 c0 ff ff ff ff", M64, ANY, 0, 7, 8, 8, 0xc0, 0, 4, 0,
     ANY, nullptr, ANY},
    {"ADD AX, imm16", "66 05 34 12", M64, ANY, 0, 4, 2, 8, -1, 0, 2, 0, ANY, nullptr, ANY},
    {"ENTER: word and byte immediate", "c8 10 00 01", M64, ANY, 0, 4, 4, 8, -1, 0, 2, 1, 0x00022000,
     nullptr, ANY},
    {"32-bit CALLF ptr16:32", "9a 01 02 03 04 05 06", M32, ANY, 0, 7, 4, 4, -1, 0, 4, 2, 0x00005000,
     nullptr, ANY},
    {"32-bit CALLF ptr16:16", "66 9a 01 02 05 06", M32, ANY, 0, 6, 2, 4, -1, 0, 2, 2, ANY, nullptr,
     ANY},
    {"far pointer with operand size 8", "48 9a 01 02 03 04 05 06", M64, ANY, INSN_ERR_NODATA, 0,
     ANY, ANY, ANY, ANY, ANY, ANY, ANY, nullptr, ANY},
    {"PUSH is 64-bit in 64-bit code", "66 50", M64, ANY, 0, 2, 8, 8, -1, 0, 0, 0, 0x00010000,
     nullptr, ANY},
    {"32-bit: PUSH keeps its size", "50", M32, ANY, 0, 1, 4, 4, -1, 0, 0, 0, ANY, nullptr, ANY},
    {"POP r/m is 64-bit", "8f c0", M64, ANY, 0, 2, 8, 8, 0xc0, 0, 0, 0, ANY, nullptr, ANY},
    {"SIB with no base: disp32", "8b 04 25 01 02 03 04", M64, ANY, 0, 7, 4, 8, 0x04, 4, 0, 0, ANY,
     nullptr, ANY},
    {"SIB with disp8", "8b 44 24 08", M64, ANY, 0, 4, 4, 8, 0x44, 1, 0, 0, ANY, nullptr, ANY},
    {"SIB base 5 with mod 1: disp8 only", "8b 44 25 08", M64, ANY, 0, 4, 4, 8, 0x44, 1, 0, 0, ANY,
     nullptr, ANY},
    {"mod 2 disp32", "8b 80 01 02 03 04", M64, ANY, 0, 6, 4, 8, 0x80, 4, 0, 0, ANY, nullptr, ANY},
    {"32-bit, 16-bit address: [bp+disp8]", "67 8b 46 08", M32, ANY, 0, 4, 4, 2, 0x46, 1, 0, 0, ANY,
     nullptr, ANY},
    {"32-bit, 16-bit address: disp16", "67 8b 06 34 12", M32, ANY, 0, 5, 4, 2, 0x06, 2, 0, 0, ANY,
     nullptr, ANY},
    {"32-bit, 16-bit address: rm 4 has no SIB", "67 8b 04", M32, ANY, 0, 3, 4, 2, 0x04, 0, 0, 0,
     ANY, nullptr, ANY},
    {"32-bit, 16-bit address: mod 2 disp16", "67 8b 84 34 12", M32, ANY, 0, 5, 4, 2, 0x84, 2, 0, 0,
     ANY, nullptr, ANY},
    {"three-byte escape 0F 3A with imm8", "66 0f 3a 0f c1 08", M64, ANY, 0, 6, 2, 8, 0xc1, 0, 1, 0,
     ANY, nullptr, ANY},
    {"three-byte escape 0F 38", "66 0f 38 00 c1", M64, ANY, 0, 5, 2, 8, 0xc1, 0, 0, 0, ANY, nullptr,
     ANY},
    {"mandatory prefix picks the variant", "f3 0f b8 c1", M64, ANY, 0, 4, 4, 8, 0xc1, 0, 0, 0,
     0x00008000, nullptr, ANY},
    {"Jcc rel32", "0f 84 01 02 03 04", M64, ANY, 0, 6, 8, 8, -1, 0, 4, 0, ANY, nullptr, ANY},
    {"cut inside the displacement", "8b 80 01 02", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, ANY, nullptr, ANY},
    {"cut inside the immediate", "b8 01 02 03", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, ANY, nullptr, ANY},
    {"cut inside the EVEX prefix", "62 f1 7c", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY,
     ANY, ANY, ANY, nullptr, ANY},
    {"cut after the escape byte", "0f", M64, ANY, INSN_ERR_NODATA, 0, ANY, ANY, ANY, ANY, ANY, ANY,
     ANY, nullptr, ANY},
};

// Prints all four slots at fixed width, so an unused slot shows as 00 and a byte in the wrong slot
// changes the text.
std::string prefix_hex(const insn &in) {
    // Eight digits and the terminating zero.
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", in.prefixes.bytes[0], in.prefixes.bytes[1],
                  in.prefixes.bytes[2], in.prefixes.bytes[3]);
    return b;
}

TEST_F(InsnTest, DecodeCases) {
    for (const decode_case &c : decode_cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = hex(c.bytes);
        // A row with its own window can hide bytes that are present: "0f 0b 6b 76 6d" with window
        // 4 ends before the last byte of the emulate prefix and decodes as the two-byte UD2.
        int window = c.window == ANY ? (int)b.size() : c.window;
        // Not initialised on purpose of the comparison below: whatever is checked must have been
        // written by the decoder itself, also on the failing rows.
        insn in;
        int r = decode_instruction(&in, b.data(), window, c.mode);
        EXPECT_EQ(r, c.result);
        // Compared on failing rows too, which expect 0.
        EXPECT_EQ(in.length, c.length);
        if (c.opnd_bytes != ANY) {
            EXPECT_EQ(in.opnd_bytes, c.opnd_bytes);
        }
        if (c.addr_bytes != ANY) {
            EXPECT_EQ(in.addr_bytes, c.addr_bytes);
        }
        if (c.modrm != ANY) {
            // The byte count tells a missing ModRM from one whose value is 0x00; a missing one is
            // turned into -1.
            EXPECT_EQ(in.modrm.nbytes ? in.modrm.bytes[0] : -1, c.modrm);
        }
        if (c.disp_bytes != ANY) {
            EXPECT_EQ(in.displacement.nbytes, c.disp_bytes);
        }
        if (c.imm_bytes != ANY) {
            EXPECT_EQ(in.immediate.nbytes, c.imm_bytes);
        }
        if (c.imm2_bytes != ANY) {
            EXPECT_EQ(in.immediate2.nbytes, c.imm2_bytes);
        }
        if (c.attr != ANY) {
            // The cast brings the expectation back to the decoder's unsigned type, so the two
            // sides compare without a sign mismatch.
            EXPECT_EQ(in.attr, (insn_attr_t)c.attr);
        }
        // nullptr skips the check, while "00000000" demands that no prefix was stored.
        if (c.prefix) {
            EXPECT_EQ(prefix_hex(in), c.prefix);
        }
        if (c.prefix_count != ANY) {
            EXPECT_EQ(in.prefixes.nbytes, c.prefix_count);
        }
    }
}

// Looks at what the table columns leave out: the values of displacements and immediates with their
// sign, the prefix fields, and the RIP-relative test. The same insn is decoded into again and
// again, so nothing from the previous instruction may remain.
TEST_F(InsnTest, DecodedFields) {
    auto b = hex("0f 0b 6b 76 6d 0f a2");
    insn in;
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_KERN), 0);
    // The prefix is 0f 0b followed by three letter bytes. The opcode is then read from the sixth
    // byte on, which is why it is 0f a2 and not 0f 0b.
    EXPECT_EQ(in.emulate_prefix_size, 5);
    EXPECT_EQ(in.opcode.nbytes, 2);
    EXPECT_EQ(in.opcode.bytes[0], 0x0f);
    EXPECT_EQ(in.opcode.bytes[1], 0xa2);
    // INSN_MODE_KERN is expected to decode as 64-bit code here.
    EXPECT_EQ(in.x86_64, 1);

    b = hex("0f 0b 78 65 6e 90");
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_64), 0);
    EXPECT_EQ(in.emulate_prefix_size, 5);
    EXPECT_EQ(in.opcode.bytes[0], 0x90);

    b = hex("0f 0b 6b 76 6d");
    ASSERT_EQ(decode_instruction(&in, b.data(), 4, INSN_MODE_64), 0);
    // Four bytes cannot hold the five-byte prefix, so none is recorded and 0f 0b itself becomes
    // the opcode.
    EXPECT_EQ(in.emulate_prefix_size, 0);
    EXPECT_EQ(in.opcode.bytes[1], 0x0b);

    b = hex("c5 f8 77");
    ASSERT_EQ(decode_instruction(&in, b.data(), 3, INSN_MODE_64), 0);
    EXPECT_EQ(in.vex_prefix.nbytes, 2);
    // Only two bytes were read, yet the third slot is filled: it is f8 with its top bit cleared,
    // 0xf8 & 0x7f = 0x78. That bit is R in the two-byte form but W in the last byte of the
    // three-byte form, so it must not be carried over.
    EXPECT_EQ(in.vex_prefix.bytes[2], 0x78);
    EXPECT_NE(in.vex_prefix.value, 0);

    b = hex("48 b8 01 02 03 04 05 06 07 88");
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_64), 0);
    EXPECT_EQ(in.immediate1.value, 0x04030201);
    // The bytes 05 06 07 88 make 0x88070605, whose top bit is set. The stored value is signed, so
    // it is cast before the comparison.
    EXPECT_EQ((uint32_t)in.immediate2.value, 0x88070605u);

    b = hex("c7 05 f8 ff ff ff 05 06 07 08");
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_64), 0);
    // f8 ff ff ff is 0xfffffff8, which is -8 as a signed 32-bit number.
    EXPECT_EQ(in.displacement.value, -8);
    // ModRM 05 has mod 0 and rm 5. In 64-bit code that means an offset from RIP; the same bytes
    // decoded as 32-bit code below name an absolute address, so the answer changes with the mode
    // alone.
    EXPECT_EQ(modrm_is_rip_relative(&in), 1);
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_32), 0);
    EXPECT_EQ(modrm_is_rip_relative(&in), 0);

    b = hex("8b 45 80");
    ASSERT_EQ(decode_instruction(&in, b.data(), 3, INSN_MODE_64), 0);
    // A one-byte displacement is sign-extended: 0x80 becomes -128. ModRM 45 also has rm 5, but
    // with mod 1 that is a base register, not RIP.
    EXPECT_EQ(in.displacement.value, -128);
    EXPECT_EQ(modrm_is_rip_relative(&in), 0);

    b = hex("66 05 00 80");
    ASSERT_EQ(decode_instruction(&in, b.data(), 4, INSN_MODE_64), 0);
    // The 66 prefix cuts the immediate to two bytes, and 0x8000 is sign-extended to -32768.
    EXPECT_EQ(in.immediate.value, -32768);

    b = hex("9a 01 02 03 04 ff ff");
    ASSERT_EQ(decode_instruction(&in, b.data(), 7, INSN_MODE_32), 0);
    // The segment selector of a far pointer is unsigned, so ff ff stays 0xffff and does not become
    // -1.
    EXPECT_EQ(in.immediate2.value, 0xffff);
    EXPECT_EQ(in.rex_prefix.nbytes, 0);

    // The second REX2 byte c8 has bit 7 set, which selects the 0F map, and bit 3 set, which is W
    // and gives operand size 8. No 0f byte is present in the code, so the opcode counts one byte.
    b = hex("d5 c8 af c3");
    ASSERT_EQ(decode_instruction(&in, b.data(), 4, INSN_MODE_64), 0);
    EXPECT_EQ(in.rex_prefix.nbytes, 2);
    EXPECT_EQ(in.rex_prefix.bytes[0], 0xd5);
    EXPECT_EQ(in.rex_prefix.bytes[1], 0xc8);
    EXPECT_EQ(in.opnd_bytes, 8);
    EXPECT_EQ(in.opcode.nbytes, 1);
}

// Every window shorter than an instruction is refused with -61 and no read
// beyond it; the exact window decodes.
TEST_F(InsnTest, ShortWindowsAreRefused) {
    // Between them the samples can be cut inside prefixes, escapes, ModRM, SIB, displacement and
    // each kind of split immediate.
    const char *samples[] = {"66 0f 3a 0f 44 24 08 10",
                             "62 f1 7c 48 10 84 24 01 02 03 04",
                             "48 c7 84 24 01 02 03 04 05 06 07 08",
                             "c4 e7 7b f8 c0 01 02 03 04",
                             "d5 08 b8 01 02 03 04 05 06 07 08",
                             "a1 01 02 03 04 05 06 07 08",
                             "c8 10 00 01",
                             "f3 48 0f b8 04 8d 01 02 03 04"};
    for (const char *s : samples) {
        SCOPED_TRACE(s);
        auto full = hex(s);
        // Starts at the empty window and ends at the full one, so the single success is checked in
        // the same loop as the refusals.
        for (size_t n = 0; n <= full.size(); n++) {
            // Holds exactly n bytes, so anything past the window is also past the vector's
            // contents. For n = 0 the data pointer may be null, and the decoder must not read
            // through it.
            std::vector<unsigned char> win(full.begin(), full.begin() + n);
            insn in;
            int r = decode_instruction(&in, win.data(), (int)n, INSN_MODE_64);
            if (n < full.size()) {
                EXPECT_EQ(r, INSN_ERR_NODATA) << "window " << n;
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(in.length, full.size());
            }
            // Holds after a refusal as well: a step that runs out of bytes must not leave the read
            // position beyond the end.
            EXPECT_LE(in.next_byte, in.end_kaddr);
        }
    }
}

TEST_F(InsnTest, StepsAreIdempotentAndRunTheirPredecessors) {
    auto b = hex("66 f3 0f b8 44 24 08");
    insn in;
    ASSERT_EQ(decode_instruction(&in, b.data(), (int)b.size(), INSN_MODE_64), 0);
    // Taken once everything is decoded; the steps repeated below must return 0 and change nothing,
    // neither the fields nor the read position.
    insn copy = in;
    EXPECT_EQ(decode_prefixes(&in), 0);
    EXPECT_EQ(decode_opcode(&in), 0);
    EXPECT_EQ(decode_length(&in), 0);
    EXPECT_EQ(std::memcmp(&in, &copy, sizeof in), 0);

    // Asking for a later step directly runs the ones before it.
    decoder_init(&in, b.data(), (int)b.size(), 1);
    EXPECT_EQ(decode_sib(&in), 0);
    // decode_sib was the only call, so the prefix, opcode and ModRM steps must have been run by
    // it.
    EXPECT_TRUE(in.prefixes.got && in.opcode.got && in.modrm.got && in.sib.got);
    // Only predecessors are run; the displacement comes after the SIB byte.
    EXPECT_FALSE(in.displacement.got);
    EXPECT_EQ(in.sib.bytes[0], 0x24);
    // The length is set by decode_length, which has not run since decoder_init.
    EXPECT_EQ(in.length, 0);

    // A failing step keeps what the steps before it found.
    auto cut = hex("8b 44");
    decoder_init(&in, cut.data(), 2, 1);
    EXPECT_EQ(decode_length(&in), INSN_ERR_NODATA);
    EXPECT_TRUE(in.modrm.got);
    EXPECT_EQ(in.modrm.bytes[0], 0x44);
    EXPECT_FALSE(in.sib.got);
    // The ModRM byte is known although the decode failed, and 0x44 is not the RIP-relative form.
    EXPECT_EQ(modrm_is_rip_relative(&in), 0);

    // A refusal leaves the opcode step undone.
    auto vex = hex("c5 f8 31");
    decoder_init(&in, vex.data(), 3, 1);
    // The refusal comes from the opcode step and is passed on by the ModRM step that ran it.
    EXPECT_EQ(decode_modrm(&in), INSN_ERR_INVAL);
    EXPECT_FALSE(in.opcode.got);
    EXPECT_EQ(in.attr, 0u);
}

// Covers decoder_init alone; no step is run, so the buffer contents do not matter.
TEST_F(InsnTest, InitClampsTheWindow) {
    unsigned char buf[32] = {0x90};
    insn in;
    // Fills the structure with a nonzero pattern, so the zeros expected below prove that
    // decoder_init cleared those fields.
    std::memset(&in, 0xa5, sizeof in);
    decoder_init(&in, buf, 32, 0);
    // 32 is cut to 15, the longest an x86 instruction may be. A shorter window, like the 7 further
    // down, is kept as it is.
    EXPECT_EQ(in.end_kaddr - in.kaddr, 15);
    EXPECT_EQ(in.next_byte, buf);
    // The operand size starts at 4 in both modes; the address size starts at 4 or 8, depending on
    // the mode.
    EXPECT_EQ(in.opnd_bytes, 4);
    EXPECT_EQ(in.addr_bytes, 4);
    EXPECT_EQ(in.x86_64, 0);
    EXPECT_EQ(in.attr, 0u);
    EXPECT_EQ(in.prefixes.value, 0);
    EXPECT_EQ(in.emulate_prefix_size, 0);
    decoder_init(&in, buf, 7, 1);
    EXPECT_EQ(in.end_kaddr - in.kaddr, 7);
    EXPECT_EQ(in.addr_bytes, 8);
}

// Names one word in the attribute tables by its place, so an error in the tables shows up here
// without any decoding in between.
struct attr_case {
    const char *what;
    int directory; // -1 primary, 0 escape, 1 group, 2 vex
    // For the directories, row is the escape, group or map number and column the last-prefix kind:
    // 0 none, 1 for 66, 2 for F3, 3 for F2. The index is the opcode byte, or the ModRM reg field
    // in a group table. Row and column are not used for the primary table.
    int row, column, index;
    insn_attr_t attr;
};

// Some fields can be read off the words. A group number sits from bit 7 up: 0F 01 holds 0x580,
// which is 11 << 7, and the group 11 rows follow it. An escape number sits from bit 5 up: 0x20,
// 0x40 and 0x60 for escapes 1, 2 and 3.
const attr_case attr_cases[] = {
    {"ADD r/m8", -1, 0, 0, 0x00, 0x00008000},
    {"0F escape", -1, 0, 0, 0x0f, 0x00000020},
    {"REX 40", -1, 0, 0, 0x40, 0x0000000c},
    {"REX 4F", -1, 0, 0, 0x4f, 0x0000000c},
    {"PUSH 50", -1, 0, 0, 0x50, 0x00010000},
    {"PUSH 57", -1, 0, 0, 0x57, 0x00010000},
    {"EVEX", -1, 0, 0, 0x62, 0x0000800f},
    {"INSB", -1, 0, 0, 0x6c, 0},
    {"OUTSD", -1, 0, 0, 0x6f, 0},
    {"group 1", -1, 0, 0, 0x80, 0x00009080},
    {"POP r/m", -1, 0, 0, 0x8f, 0x00018100},
    {"CALLF", -1, 0, 0, 0x9a, 0x00005000},
    {"MOV AL,moffs", -1, 0, 0, 0xa0, 0x00840000},
    {"MOV moffs,EAX", -1, 0, 0, 0xa3, 0x00840000},
    {"MOV r,imm B8", -1, 0, 0, 0xb8, 0x00007000},
    {"MOV r,imm BF", -1, 0, 0, 0xbf, 0x00007000},
    {"VEX3", -1, 0, 0, 0xc4, 0x0000800e},
    {"VEX2", -1, 0, 0, 0xc5, 0x0000800d},
    {"group 5", -1, 0, 0, 0xc7, 0x0000e280},
    {"ENTER", -1, 0, 0, 0xc8, 0x00022000},
    {"REX2", -1, 0, 0, 0xd5, 0x00001010},
    {"IN imm8", -1, 0, 0, 0xe4, 0x00801000},
    {"OUT imm8", -1, 0, 0, 0xe7, 0x00801000},
    {"IN DX", -1, 0, 0, 0xec, 0x00800000},
    {"OUT DX", -1, 0, 0, 0xef, 0x00800000},
    {"0F 01", 0, 1, 0, 0x01, 0x00008580},
    {"group 11 reg 0", 1, 11, 0, 0, 0x00008000},
    {"group 11 reg 4", 1, 11, 0, 4, 0x00008000},
    {"group 11 reg 5", 1, 11, 0, 5, 0x00080000},
    {"group 11 reg 6", 1, 11, 0, 6, 0x00008000},
    {"group 11 reg 7", 1, 11, 0, 7, 0x00008000},
    {"group 11 F3 reg 5", 1, 11, 2, 5, 0x00008000},
    {"RDTSC", 0, 1, 0, 0x31, 0x00800000},
    {"CPUID", 0, 1, 0, 0xa2, 0},
    {"escape 2", 0, 1, 0, 0x38, 0x00000040},
    {"escape 3", 0, 1, 0, 0x3a, 0x00000060},
    {"0F 6F", 0, 1, 0, 0x6f, 0x00088000},
    {"66 0F 6F", 0, 1, 1, 0x6f, 0x00108000},
    {"F3 0F 6F", 0, 1, 2, 0x6f, 0x00108000},
    {"F2 0F 6F", 0, 1, 3, 0x6f, 0x00508000},
    {"map 4 ADD", 2, 4, 0, 0x01, 0x02588000},
    {"map 7 F3 F8", 2, 7, 2, 0xf8, 0x0010b000},
    {"map 7 F2 F8", 2, 7, 3, 0xf8, 0x0010b000},
};

TEST_F(InsnTest, AttributeWords) {
    for (const attr_case &c : attr_cases) {
        SCOPED_TRACE(c.what);
        const insn_attr_t *t = nullptr;
        if (c.directory < 0) {
            // The primary table has no directory, so it is read through its lookup function.
            EXPECT_EQ(opcode_attribute((insn_byte_t)c.index), c.attr);
            continue;
        }
        if (c.directory == 0)
            t = escape_table_directory[c.row][c.column];
        else if (c.directory == 1)
            t = group_table_directory[c.row][c.column];
        else
            t = vex_table_directory[c.row][c.column];
        // An empty slot would be dereferenced on the next line, so the test stops here instead.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t[c.index], c.attr);
    }
}

TEST_F(InsnTest, Lookups) {
    // The kinds are the column numbers of the directories and match the pp field of a VEX prefix,
    // so one index serves both legacy and VEX lookups.
    EXPECT_EQ(last_prefix_kind(0x66), 1u);
    EXPECT_EQ(last_prefix_kind(0xf3), 2u);
    EXPECT_EQ(last_prefix_kind(0xf2), 3u);
    // Other prefixes and plain opcodes pick no variant and count as no prefix.
    for (insn_byte_t b : {0xf0, 0x2e, 0x67, 0x40, 0xc5, 0x90})
        EXPECT_EQ(last_prefix_kind(b), 0u) << (int)b;

    // The arguments are opcode, map and pp. Map 32 and pp 4 are each one past the end of the
    // directory and must give 0 instead of a read outside it; map 0 is in range but its slot is
    // empty.
    EXPECT_EQ(vex_attribute(0x10, 32, 0), 0u);
    EXPECT_EQ(vex_attribute(0x10, 1, 4), 0u);
    EXPECT_EQ(vex_attribute(0x10, 0, 0), 0u);
    EXPECT_EQ(vex_attribute(0xf8, 7, 1), 0u); // map 7 has no pp 1 table
    EXPECT_EQ(vex_attribute(0x10, 1, 2), 0x00108000u);
    // A group's pp table is left to the group lookup.
    EXPECT_EQ(vex_attribute(0x71, 1, 1), 0x00009800u);
    // 0x9800 names group 16 (0x800 = 16 << 7), and ModRM d0 has reg 2. The group number is dropped
    // and the rest, 0x9000, is joined with the group entry: 0x00100000 in column 1, 0x00080000 in
    // column 0. This is the pair behind DecodeCases accepting c5 f9 71 d0 05 and refusing c5 f8 71
    // d0 05.
    EXPECT_EQ(group_attribute(0xd0, 1, 0x00009800), 0x00109000u);
    EXPECT_EQ(group_attribute(0xd0, 0, 0x00009800), 0x00089000u);
    // A group without tables keeps the opcode's attribute less the group.
    EXPECT_EQ(group_attribute(0x38, 0, 0x00009080), 0x00009000u);
    // Escape lookups honour the variant bit only with a last prefix.
    EXPECT_EQ(escape_attribute(0x6f, 0, 0x20), 0x00088000u);
    // Kind 3 moves the lookup to the F2 table. An opcode without variants, such as a2 below, keeps
    // its base word even when a 66 came before it.
    EXPECT_EQ(escape_attribute(0x6f, 3, 0x20), 0x00508000u);
    EXPECT_EQ(escape_attribute(0xa2, 1, 0x20), 0u);
    EXPECT_EQ(escape_attribute(0x6f, 1, 0), 0u); // escape id 0 has no table
}

TEST_F(InsnTest, DirectoriesStartEmptyAndRefillTheSame) {
    // Keeps the directories as SetUp filled them. The shapes must match the directories, since the
    // copies take their size from these arrays.
    const insn_attr_t *esc[4][4], *grp[32][4], *vex[32][4];
    std::memcpy(esc, escape_table_directory, sizeof esc);
    std::memcpy(grp, group_table_directory, sizeof grp);
    std::memcpy(vex, vex_table_directory, sizeof vex);

    // All-zero bytes are null pointers here, so each lookup finds an empty slot.
    std::memset(escape_table_directory, 0, sizeof escape_table_directory);
    std::memset(group_table_directory, 0, sizeof group_table_directory);
    std::memset(vex_table_directory, 0, sizeof vex_table_directory);
    auto b = hex("0f 01 f9");
    insn in;
    // Without tables the escape yields nothing: two bytes, no ModRM.
    ASSERT_EQ(decode_instruction(&in, b.data(), 3, INSN_MODE_64), 0);
    // The empty escape slot yields attribute 0, which asks for no ModRM, so f9 is left unread. The
    // decode still succeeds, so a forgotten init_decoder_tables shows up as wrong lengths, not as
    // an error.
    EXPECT_EQ(in.length, 2);

    init_decoder_tables();
    // Compares the pointers themselves: each slot has to lead to the same table as before, not
    // merely to one with equal contents.
    EXPECT_EQ(std::memcmp(esc, escape_table_directory, sizeof esc), 0);
    EXPECT_EQ(std::memcmp(grp, group_table_directory, sizeof grp), 0);
    EXPECT_EQ(std::memcmp(vex, vex_table_directory, sizeof vex), 0);
    ASSERT_EQ(decode_instruction(&in, b.data(), 3, INSN_MODE_64), 0);
    EXPECT_EQ(in.length, 3);

    // The fill: escapes 1-3 in every column, maps 1-3 sharing them, maps 4-6
    // in every column, map 7 without pp 1, and nothing else.
    for (int e = 0; e < 4; e++)
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(escape_table_directory[e][c] != nullptr, e != 0);
            // Also true for row 0, where both slots are null.
            EXPECT_EQ(vex_table_directory[e][c], escape_table_directory[e][c]);
        }
    // These empty slots are why DecodeCases refuses map 8 and map 7 with pp 1.
    for (int m = 4; m < 32; m++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(vex_table_directory[m][c] != nullptr, m < 7 || (m == 7 && c != 1))
                << m << " " << c;
    // The generated references name their directories by the kinds the
    // fill knows, each table landing in the slot its reference names.
    for (unsigned i = 0; i < insn_table_ref_count; i++) {
        const insn_table_ref &r = insn_table_refs[i];
        // The unary plus widens a byte-sized field, so that it prints as a number and not as a
        // character.
        SCOPED_TRACE(::testing::Message() << "reference " << i << ", directory " << +r.directory
                                          << ", row " << +r.row << ", column " << +r.column);
        // Stays null when the directory kind is unknown, so the comparison at the end of the loop
        // fails as well.
        const insn_attr_t *slot = nullptr;
        // The masks and the row limit keep the test's own read inside the directories, whatever a
        // reference contains.
        if (r.directory == INSN_DIR_ESCAPE && r.row < 4)
            slot = escape_table_directory[r.row][r.column & 3];
        else if (r.directory == INSN_DIR_GROUP)
            slot = group_table_directory[r.row & 31][r.column & 3];
        else if (r.directory == INSN_DIR_VEX)
            slot = vex_table_directory[r.row & 31][r.column & 3];
        else
            ADD_FAILURE() << "unknown directory kind";
        // All tables lie in one array, and a reference gives the start of its table as an offset
        // into it.
        EXPECT_EQ(slot, insn_attribute_tables + r.offset);
    }
    // Indexed by group number; each string lists the columns that have a table. Group 10 has "03",
    // so columns 0 and 3; group 11 has "02", matching the F3 row in attr_cases. An empty string
    // and nullptr both expect four empty slots.
    const char *groups[32] = {nullptr, "",   "",   "",   "0",     "0",     "0",     "0",
                              "0",     "0",  "03", "02", "",      "0",     "0",     "02",
                              "01",    "01", "01", "",   "",      "0123",  "",      "",
                              "012",   "01", "01", "0",  nullptr, nullptr, nullptr, nullptr};
    for (int g = 0; g < 32; g++)
        for (int c = 0; c < 4; c++) {
            // The first operand keeps strchr away from a null string. The character searched for
            // is '0' to '3', so it cannot match the terminating zero of an empty string.
            bool want = groups[g] && std::strchr(groups[g], '0' + c);
            EXPECT_EQ(group_table_directory[g][c] != nullptr, want) << g << " " << c;
        }
}

} // namespace
