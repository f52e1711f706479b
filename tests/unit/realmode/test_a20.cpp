// A20 gate: the wrap probe and the three opening methods, on a simulated
// memory whose 1 MiB alias follows a modelled gate.
#include "realmode/a20.h"

#include "realmode/port_ops.h"

#include "tests/unit/realmode/realmode_test.h"

namespace {

// A gate that the BIOS call, the keyboard controller's output port or port
// 0x92 can open, as a machine's chipset chooses.
struct a20_machine {
    bool bios_opens = false;
    bool kbc_present = true;
    bool kbc_opens = false;
    bool fast_opens = false;
    uint8_t port92 = 0x00;
    bool kbc_expect_data = false;
};

class a20 : public realmode_test {
  protected:
    a20_machine m;

    void install() {
        fake_memory().a20 = false;
        fake_bios().on[0x15] = [this](rm_regs &r) {
            if (r.ax == 0x2401 && m.bios_opens) {
                fake_memory().a20 = true;
                r.eflags &= ~RM_EFLAGS_CF;
                r.ah = 0;
            }
        };
        fake_ports().readers[0x64] = [this] {
            return m.kbc_present ? uint8_t(0x1c) : uint8_t(0xff);
        };
        fake_ports().readers[0x60] = [] { return uint8_t(0); };
        fake_ports().readers[0x92] = [this] { return m.port92; };
        fake_ports().on_write_byte = [this](uint16_t port, uint8_t v) {
            if (port == 0x64)
                m.kbc_expect_data = v == 0xd1;
            if (port == 0x60 && m.kbc_expect_data && (v & 2) && m.kbc_opens)
                fake_memory().a20 = true;
            if (port == 0x92) {
                m.port92 = v;
                if ((v & 2) && m.fast_opens)
                    fake_memory().a20 = true;
            }
        };
    }
};

TEST_F(a20, already_on_touches_nothing) {
    install();
    fake_memory().a20 = true;
    EXPECT_EQ(rm_a20_enable(), 0);
    EXPECT_TRUE(bios_calls(0x15).empty());
    EXPECT_FALSE(port_touched(0x64));
    EXPECT_FALSE(port_touched(0x60));
    EXPECT_FALSE(port_touched(0x92));
}

TEST_F(a20, bios_opens_it) {
    m.bios_opens = true;
    install();
    EXPECT_EQ(rm_a20_enable(), 0);
    EXPECT_EQ(bios_calls(0x15).size(), 1u);
    EXPECT_FALSE(port_touched(0x64));
    EXPECT_FALSE(port_touched(0x92));
}

TEST_F(a20, keyboard_controller_opens_it) {
    m.kbc_opens = true;
    install();
    EXPECT_EQ(rm_a20_enable(), 0);
    std::vector<port_write> expect_cmds = {
        {0x64, 0xd1, false}, {0x60, 0xdf, false}, {0x64, 0xff, false}};
    EXPECT_EQ(port_writes(), expect_cmds);
    EXPECT_FALSE(port_touched(0x92));
}

TEST_F(a20, fast_gate_after_the_keyboard_controller_fails) {
    m.fast_opens = true;
    m.port92 = 0x01; // the reset bit must not be written back
    install();
    EXPECT_EQ(rm_a20_enable(), 0);
    auto w = port_writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), (port_write{0x92, 0x02, false}));
    EXPECT_TRUE(port_touched(0x60)); // the controller method ran first
}

TEST_F(a20, without_a_keyboard_controller_goes_straight_to_port_92) {
    m.kbc_present = false;
    m.fast_opens = true;
    install();
    EXPECT_EQ(rm_a20_enable(), 0);
    EXPECT_EQ(port_writes(), (std::vector<port_write>{{0x92, 0x02, false}}));
    // 32 floating-bus reads mean no controller.
    size_t status_reads = 0;
    for (uint16_t p : fake_ports().reads)
        status_reads += p == 0x64;
    EXPECT_EQ(status_reads, 32u);
}

// A gate that no method opens: every round tries the BIOS, the keyboard
// controller and port 0x92, and after the last round the answer is -1.
TEST_F(a20, a_gate_that_never_opens_fails_after_every_round) {
    install();
    rm_a20_tries = {3, 2, 4};
    EXPECT_EQ(rm_a20_enable(), -1);
    EXPECT_EQ(bios_calls(0x15).size(), 3u);
    EXPECT_FALSE(fake_memory().a20);
}

TEST_F(a20, probe_leaves_the_word_as_found) {
    poke32(0x200, 0x12345678);
    for (bool on : {false, true}) {
        fake_memory().a20 = on;
        EXPECT_EQ(rm_a20_probe(A20_EFFORT.short_probe) != 0, on);
        EXPECT_EQ(peek32(0x200), 0x12345678u);
    }
}

TEST(kbc_drain, table) {
    struct drain_case {
        const char *what;
        std::vector<uint8_t> statuses; // then the last one forever
        int result;
        size_t data_reads;
    };
    const drain_case cases[] = {
        {"empty at once", {0x1c}, 0, 0},
        {"output then empty", {0x1d, 0x1d, 0x1c}, 0, 2},
        {"input busy then empty", {0x1e, 0x1e, 0x1c}, 0, 0},
        {"floating bus", {0xff}, -1, 31},
        {"never empties", {0x1e}, -1, 0},
    };
    for (const auto &c : cases) {
        fake_ports_reset();
        rm_port_ops = rm_direct_port_ops;
        size_t i = 0;
        fake_ports().readers[0x64] = [&] {
            uint8_t v = c.statuses[std::min(i, c.statuses.size() - 1)];
            i++;
            return v;
        };
        size_t data_reads = 0;
        fake_ports().readers[0x60] = [&] {
            data_reads++;
            return uint8_t(0);
        };
        EXPECT_EQ(rm_kbc_drain(), c.result) << c.what;
        EXPECT_EQ(data_reads, c.data_reads) << c.what;
    }
}

} // namespace
