// Port I/O through the second-stage #VC handler: exit information from each
// port instruction, IN and OUT results, and the string forms with REP, the
// direction flag and the shared buffer's limit, on the scripted hypervisor.
#include "guest/vc_handler.h"
#include "tests/unit/guest/vc_test_env.h"

namespace {

// Guest physical base of the string operands. It lies well clear of the code page at VC_CODE
// (0x200000, 4096 bytes), so string writes cannot reach the instruction bytes.
constexpr uint64_t DATA = 0x300000;
constexpr size_t DATA_SIZE = 0x4000;
constexpr uint64_t DF = 1ull << 10;

// Tables in these tests call SetUp() again for each row, so every row starts with zeroed
// registers, no recorded exits and no scripted answer.
struct VcIoio : VcTest {
    unsigned char *data = nullptr;
    // The base runs first because it resets the fake environment; the data area is allocated into
    // the state that follows.
    void SetUp() override {
        VcTest::SetUp();
        data = phys_fake_alloc(DATA, DATA_SIZE);
    }
};

// Checks the exit information word. The port is in bits 31:16, then come the address size (0x200
// for 64-bit, 0x100 for 32-bit), the operand size (0x10, 0x20, 0x40 for 1, 2, 4 bytes) and bit 0
// for IN. So 0x03f80210 is port 0x3f8, 64-bit addresses, one byte, OUT.
TEST_F(VcIoio, PortInstructions) {
    struct {
        const char *name;
        std::initializer_list<uint8_t> bytes;
        uint64_t info1;
        uint64_t sent_rax; // OUT only
    } cases[] = {
        {"OUT DX, AL", {0xee}, 0x03f80210, 0x34},
        {"OUT DX, AX", {0x66, 0xef}, 0x03f80220, 0x1234},
        {"OUT DX, EAX", {0xef}, 0x03f80240, 0xff001234},
        {"OUT DX, EAX with REX.W", {0x48, 0xef}, 0x03f80240, 0xff001234},
        {"OUT DX, AL with 32-bit addresses", {0x67, 0xee}, 0x03f80110, 0x34},
        {"OUT imm8, AL", {0xe6, 0x80}, 0x00800210, 0x34},
        {"OUT imm8, AX", {0x66, 0xe7, 0x70}, 0x00700220, 0x1234},
        {"OUT imm8, EAX", {0xe7, 0xf0}, 0x00f00240, 0xff001234},
        {"IN AL, imm8", {0xe4, 0x71}, 0x00710211, 0},
        {"IN AX, imm8", {0x66, 0xe5, 0x71}, 0x00710221, 0},
        {"IN EAX, imm8", {0xe5, 0x71}, 0x00710241, 0},
        {"IN AL, DX", {0xec}, 0x03f80211, 0},
        {"IN AX, DX", {0x66, 0xed}, 0x03f80221, 0},
        {"IN EAX, DX", {0xed}, 0x03f80241, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        regs.dx = 0xffffffffffff03f8ull; // the port is DX alone
        // Each access width cuts out a different value: 0x34, 0x1234 or 0xff001234. The upper half
        // 0xabcdef00 must never reach the hypervisor.
        regs.ax = 0xabcdef00ff001234ull;
        // The fixture clears the valid bitmap before the answer runs, so an IN completes only if
        // the answer marks rax valid again. For OUT the value is ignored.
        answer = [](ghcb *g) { GHCB_SET(g, rax, 0); };
        vc_handler_full(&regs, 0x7b);
        SCOPED_TRACE(c.name);
        // ASSERT rather than EXPECT, since the lines below index exits[0].
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].code, 0x7bu);
        EXPECT_EQ(exits[0].info1, c.info1);
        EXPECT_EQ(exits[0].info2, 0u);
        // rax is sent as valid for IN as well, holding 0, so no guest register content leaves with
        // a read.
        EXPECT_TRUE(exits[0].rax_valid);
        EXPECT_EQ(exits[0].rax, c.sent_rax);
        // The frame moves by the full encoded length, prefixes included: 66 e7 70 advances ip by
        // 3.
        EXPECT_EQ(regs.ip, VC_CODE + c.bytes.size());
    }
}

// Nothing of the old RAX survives, even for narrow reads: 0xffff before and a reply of 0xab give
// 0xab, not 0xffab. Reply bits above the access size are dropped too, so 0x2222 read into AL gives
// 0x22.
TEST_F(VcIoio, InResultsReplaceRaxMaskedToTheAccessSize) {
    struct {
        const char *name;
        std::initializer_list<uint8_t> bytes;
        uint64_t before, reply, after;
    } cases[] = {
        {"IN AL, imm8", {0xe4, 0x71}, 0xffff, 0xab, 0xab},
        {"IN AL takes the low byte", {0xec}, 0x1111111111111111ull, 0x2222, 0x22},
        {"IN AX", {0x66, 0xed}, 0xffffffffffffffffull, 0x12345678, 0x5678},
        {"IN EAX", {0xed}, 0xffffffffffffffffull, 0xffffffffdeadbeefull, 0xdeadbeefull},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        regs.ax = c.before;
        answer = [&](ghcb *g) { GHCB_SET(g, rax, c.reply); };
        vc_handler_full(&regs, 0x7b);
        EXPECT_EQ(regs.ax, c.after) << c.name;
    }
}

// Two kinds of bad reply end in termination: rax not marked valid after an IN, and a nonzero
// sw_exit_info_1 for any direction, even when rax is valid.
TEST_F(VcIoio, PortFailuresRefused) {
    struct {
        const char *name;
        std::initializer_list<uint8_t> bytes;
        uint64_t info1;
        bool give_rax;
    } cases[] = {
        {"IN without a valid rax", {0xe4, 0x71}, 0, false},
        {"IN with a hypervisor error", {0xe4, 0x71}, 2, true},
        {"OUT with a hypervisor error", {0xee}, 2, true},
        {"OUTSB with a hypervisor error", {0x6e}, 2, true},
    };
    for (const auto &c : cases) {
        SetUp();
        place(c.bytes);
        regs.si = DATA;
        answer = [&](ghcb *g) {
            // Skipping this leaves the bitmap as the fixture cleared it, which is how the missing
            // rax is produced.
            if (c.give_rax)
                GHCB_SET(g, rax, 0x5);
            g->save.sw_exit_info_1 = c.info1;
        };
        SCOPED_TRACE(c.name);
        EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x7b));
        // The exit for OUTSB did take place, but a failed one must not show progress in RSI.
        EXPECT_EQ(regs.si, DATA);
    }
}

// A REP longer than the shared buffer is spread over several handler calls. Until RCX reaches 0
// the ip stays on the instruction, so the guest executes it again with the updated RSI and RCX.
// 5000 bytes go out as 2032 + 2032 + 936.
TEST_F(VcIoio, RepOutsbMovesOneBufferPerExit) {
    // The pattern repeats every 256 bytes and 2032 is not a multiple of that, so sending the wrong
    // chunk would fail the comparison.
    for (size_t i = 0; i < 5000; i++)
        data[i] = (uint8_t)(i * 7);
    place({0xf3, 0x6e});
    regs.si = DATA;
    regs.cx = 5000;
    regs.dx = 0x3f8;
    struct {
        uint64_t count, cx_after, ip_after;
    } steps[] = {{2032, 2968, VC_CODE}, {2032, 936, VC_CODE}, {936, 0, VC_CODE + 2}};
    uint64_t offset = 0;
    for (const auto &s : steps) {
        // Only the exit list is reset here; the registers must carry over from one step to the
        // next.
        exits.clear();
        vc_handler_full(&regs, 0x7b);
        ASSERT_EQ(exits.size(), 1u);
        // The low half is 0x4 + 0x8 + 0x10 + 0x200 + 0xc00 = 0xe1c, in the order of the note on
        // the right.
        EXPECT_EQ(exits[0].info1, 0x03f80e1cu); // string, REP, 8 bits, 64-bit, DS
        EXPECT_EQ(exits[0].info2, s.count);
        EXPECT_TRUE(exits[0].scratch_valid);
        EXPECT_EQ(exits[0].scratch, reinterpret_cast<uint64_t>(loader_ghcb_page.shared_buffer));
        EXPECT_TRUE(
            std::equal(exits[0].shared.begin(), exits[0].shared.begin() + s.count, data + offset));
        offset += s.count;
        EXPECT_EQ(regs.cx, s.cx_after);
        EXPECT_EQ(regs.si, DATA + offset);
        EXPECT_EQ(regs.ip, s.ip_after);
    }
}

// Covers how many elements one exit carries and where the registers end. The limit is 2032 bytes
// whatever the element size: 508 dwords, so RCX 1000 leaves 492, or 1016 words. RCX 0 still makes
// one exit, with count 0, and then steps past the instruction.
TEST_F(VcIoio, StringCountsAndDirection) {
    struct {
        const char *name;
        std::initializer_list<uint8_t> bytes;
        bool in;
        unsigned size;
        uint64_t cx, flags;
        // The bounded backwards row starts at 0x1000 because it walks down about 2032 bytes; from
        // 0x100 it would leave the data area.
        uint64_t address_offset; // of RSI or RDI within DATA
        uint64_t count, cx_after;
        int64_t moved; // change of RSI or RDI
        // True when elements remain, in which case ip must stay on the instruction.
        bool retry;
    } cases[] = {
        {"REP INSW with RCX 0", {0xf3, 0x66, 0x6d}, true, 2, 0, 0, 0x100, 0, 0, 0, false},
        {"OUTSD without REP ignores RCX", {0x6f}, false, 4, 7, 0, 0x100, 1, 7, 4, false},
        {"REP OUTSB backwards", {0xf3, 0x6e}, false, 1, 3, DF, 0x100, 3, 0, -3, false},
        {"REP INSB backwards", {0xf3, 0x6c}, true, 1, 3, DF, 0x100, 3, 0, -3, false},
        {"REP INSD is bounded by the buffer",
         {0xf3, 0x6d},
         true,
         4,
         1000,
         0,
         0x100,
         508,
         492,
         2032,
         true},
        {"REP OUTSW with an all-ones RCX",
         {0xf2, 0x66, 0x6f},
         false,
         2,
         ~0ull,
         0,
         0x100,
         1016,
         ~0ull - 1016,
         2032,
         true},
        {"REP INSW backwards, bounded",
         {0xf3, 0x66, 0x6d},
         true,
         2,
         5000,
         DF,
         0x1000,
         1016,
         3984,
         -2032,
         true},
    };
    for (const auto &c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < DATA_SIZE; i++)
            data[i] = (uint8_t)(i ^ 0x5a);
        std::vector<uint8_t> before(data, data + DATA_SIZE);
        place(c.bytes);
        regs.cx = c.cx;
        regs.flags = 0x2 | c.flags;
        // Both index registers start at the same address, so the checks below can tell that only
        // the one belonging to the direction moved.
        regs.si = regs.di = DATA + c.address_offset;
        bool in = c.in;
        unsigned size = c.size;
        // Runs for OUTS too, but the fixture has copied the buffer into exits[0].shared by then,
        // so the sent bytes remain available for comparison.
        answer = [&](ghcb *g) {
            for (size_t i = 0; i < GHCB_SHARED_BUFFER_SIZE; i++)
                g->shared_buffer[i] = (uint8_t)(0xc0 + i);
        };
        vc_handler_full(&regs, 0x7b);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].info2, c.count);
        EXPECT_EQ(regs.cx, c.cx_after);
        EXPECT_EQ(regs.ip, c.retry ? VC_CODE : VC_CODE + c.bytes.size());
        uint64_t moved_reg = in ? regs.di : regs.si;
        uint64_t other_reg = in ? regs.si : regs.di;
        // A negative move is added modulo 2^64, so -2032 subtracts as intended.
        EXPECT_EQ(moved_reg, DATA + c.address_offset + c.moved);
        EXPECT_EQ(other_reg, DATA + c.address_offset);

        // Element i at address + i * step, buffer offset i * size.
        int64_t step = c.flags & DF ? -(int64_t)size : (int64_t)size;
        std::vector<uint8_t> expect = before;
        // With DF set the elements go down in memory but still up in the buffer, and the bytes
        // inside an element keep their order. For words from 0x1000, element 1 is at 0xffe in
        // memory and at 2 in the buffer.
        for (uint64_t i = 0; i < c.count; i++) {
            uint64_t at = c.address_offset + i * step;
            for (unsigned b = 0; b < size; b++) {
                if (in)
                    expect[at + b] = (uint8_t)(0xc0 + i * size + b);
                else
                    EXPECT_EQ(exits[0].shared[i * size + b], before[at + b]) << i;
            }
        }
        // The whole area is compared, which also catches writes beyond the count and any write
        // made by an OUTS.
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), data)) << "guest memory";
    }
}

// The bytes are at 0x303ffe, 0x303fff and 0x304000, and only the last is outside. The refusal must
// come before any exit, so the first two are not sent either.
TEST_F(VcIoio, StringElementsOutsideMemoryRefused) {
    place({0xf3, 0x6e});
    regs.si = DATA + DATA_SIZE - 2;
    regs.cx = 3; // the third byte lies past the data
    EXPECT_VC_REFUSED(vc_handler_full(&regs, 0x7b));
    EXPECT_EQ(exits.size(), 0u);
}

} // namespace
