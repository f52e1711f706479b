// Port instructions of module code reach the port models tests attach.
#include "fake_core.h"

#include "vorna/io.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Model behind ports 0x300 to 0x30f. Writes are both logged whole and stored bytewise in regs, so
// a test can check the access width as well as the resulting register contents.
struct chip {
    uint8_t regs[16] = {};
    std::vector<std::pair<uint16_t, uint32_t>> writes;
    std::deque<uint8_t> fifo; // read through port base + 15
};

class port_trap : public ::testing::Test {
  protected:
    chip c;
    void SetUp() override {
        fake::reset();
        fake::attach_ports(
            0x300, 16,
            [this](uint16_t port, int width) -> uint32_t {
                // Each access pops one byte whatever its width, and front needs a non-empty queue,
                // so a test fills fifo before reading.
                if (port == 0x30f) {
                    uint8_t v = c.fifo.front();
                    c.fifo.pop_front();
                    return v;
                }
                uint32_t v = 0;
                // Starts at the highest byte to build a little-endian value: 0x34 at 0x302 and
                // 0x12 at 0x303 give 0x1234.
                for (int i = width - 1; i >= 0; --i)
                    v = v << 8 | c.regs[port - 0x300 + i];
                return v;
            },
            [this](uint16_t port, int width, uint32_t value) {
                c.writes.emplace_back(port, value);
                for (int i = 0; i < width; ++i)
                    c.regs[port - 0x300 + i] = static_cast<uint8_t>(value >> (8 * i));
            });
    }
};

TEST_F(port_trap, emulates_each_width_and_form) {
    outb(0x5a, 0x301);
    EXPECT_EQ(inb(0x301), 0x5a);
    outw(0x1234, 0x302);
    EXPECT_EQ(inw(0x302), 0x1234);
    // The high byte of the word written to 0x302 lies at the next port.
    EXPECT_EQ(inb(0x303), 0x12);
    outl(0xdeadbeef, 0x304);
    EXPECT_EQ(inl(0x304), 0xdeadbeefu);

    EXPECT_EQ(c.writes, (std::vector<std::pair<uint16_t, uint32_t>>{
                            {0x301, 0x5a}, {0x302, 0x1234}, {0x304, 0xdeadbeef}}));
}

TEST_F(port_trap, emulates_string_forms) {
    c.fifo = {1, 2, 3, 4, 5};
    uint8_t in[4] = {};
    insb(0x30f, in, 4);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // One byte left of five shows that insb made exactly four reads.
    EXPECT_EQ(c.fifo.size(), 1u);

    const uint16_t out[2] = {0xa1a2, 0xb1b2};
    // The port stays at 0x308 while the memory pointer advances, so the log has two word writes to
    // one port.
    outsw(0x308, out, 2);
    EXPECT_EQ(c.writes,
              (std::vector<std::pair<uint16_t, uint32_t>>{{0x308, 0xa1a2}, {0x308, 0xb1b2}}));
}

TEST_F(port_trap, emulates_the_immediate_port_forms) {
    uint8_t reg = 0;
    fake::attach_ports(
        0x80, 1, [&](uint16_t, int) -> uint32_t { return reg; },
        [&](uint16_t, int, uint32_t v) { reg = static_cast<uint8_t>(v); });
    uint8_t v = 0x3c;
    // The port is encoded in the instruction itself instead of in DX. That form holds only 8 bits,
    // hence a separate model at 0x80 rather than one at 0x300.
    asm volatile("outb %0, $0x80" : : "a"(v));
    EXPECT_EQ(reg, 0x3c);
    reg = 0xc3;
    asm volatile("inb $0x80, %0" : "=a"(v));
    EXPECT_EQ(v, 0xc3);
}

} // namespace
