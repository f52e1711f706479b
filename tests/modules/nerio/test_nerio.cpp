// The Nerio library and the test board built for the host against the fake
// core: every scenario, and details that need the library's own functions.
#include "drivers/net/ethernet/nerio/libnerio/chip_init.cpp"
#include "drivers/net/ethernet/nerio/libnerio/device_setup.cpp"
#include "drivers/net/ethernet/nerio/libnerio/interrupt.cpp"
#include "drivers/net/ethernet/nerio/libnerio/multicast.cpp"
#include "drivers/net/ethernet/nerio/libnerio/receive.cpp"
#include "drivers/net/ethernet/nerio/libnerio/statistics.cpp"
#include "drivers/net/ethernet/nerio/libnerio/transmit.cpp"
#include "drivers/net/ethernet/nerio/libnerio/tx_timeout.cpp"
#include "drivers/net/ethernet/nerio/nerio.cpp"
#include "nerio/test_board.cpp"

#include "fake_core.h"
#include "host_module.h"
#include "nerio/nerio_rig.h"
#include "nerio/test_board.h"

#include <gtest/gtest.h>

// Runs the library and the board driver, compiled into this one unit, against a simulated chip.
// The fixture probes a board before a test and removes it afterwards, then requires the fake core
// to report nothing left over and no violations. The shared scenarios run as parameterised cases.
// The other tests set chip or driver state directly, call into the library and compare register
// writes, messages and driver fields with what they expect.
HOST_MODULE_RECORD("Nerio")

extern "C" {
extern _ddebug __start___dyndbg[], __stop___dyndbg[];
}

namespace {

class nerio_host : public ::testing::Test {
  protected:
    nerio_sim::chip chip;
    net_device *dev = nullptr;

    void SetUp() override {
        // The library is linked into the test program, so its globals outlive a test. Debug flags,
        // msg_enable and version_printed are put back by hand, or one test's settings would leak
        // into the next.
        fake::reset();
        for (_ddebug *d = __start___dyndbg; d < __stop___dyndbg; ++d)
            d->flags = 0;
        fake::dyndbg_add(__start___dyndbg, __stop___dyndbg);
        msg_enable = 0;
        version_printed = 0;
        // Has to come before the probe, which reads the station address from the chip's memory.
        prepare_chip(chip);
        ASSERT_EQ(nerio_test_board_probe(rig_base, rig_irq, &dev), 0);
    }

    void TearDown() override {
        // The probe sets dev only on success, so after a failed one there is no board to remove
        // and the leftover checks still run.
        if (dev)
            nerio_test_board_remove(dev);
        EXPECT_EQ(fake::leftovers(), std::vector<std::string>{});
        EXPECT_EQ(fake::violations(), std::vector<std::string>{});
    }

    nerio_rig rig() { return {chip, dev, netdev_ei(dev), NSNerio_init, &ei_netdev_ops}; }
    ei_device *ei() { return netdev_ei(dev); }

    // Holds page_lock with interrupts off for one block, for library functions that a test calls
    // directly. The destructor gives the lock back on every way out of the block.
    struct locked {
        spinlock_t *lock;
        unsigned long flags;
        explicit locked(ei_device *e) : lock(&e->page_lock) { spin_lock_irqsave(lock, flags); }
        ~locked() { spin_unlock_irqrestore(lock, flags); }
    };
};

class nerio_host_scenario : public nerio_host,
                            public ::testing::WithParamInterface<nerio_scenario> {};

TEST_P(nerio_host_scenario, runs) {
    nerio_rig r = rig();
    GetParam().run(r);
}

INSTANTIATE_TEST_SUITE_P(scenarios, nerio_host_scenario, ::testing::ValuesIn(all_nerio_scenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(nerio_host, data_configuration_follows_the_board_width_and_byte_order) {
    // Bit 0 of the expected value follows the width, and bit 1 is set only when a 16-bit board is
    // also big-endian. So 0x48 stays the same for both byte orders on an 8-bit board, while a
    // 16-bit one gives 0x49 or 0x4b.
    struct row {
        bool word16, bigendian;
        uint8_t dcr;
    } rows[] = {{false, false, 0x48}, {false, true, 0x48}, {true, false, 0x49}, {true, true, 0x4b}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.dcr);
        ei()->word16 = r.word16;
        ei()->bigendian = r.bigendian;
        chip.clear_log();
        {
            locked l(ei());
            __NSNerio_init(dev, 0);
        }
        EXPECT_EQ(chip.dcr, r.dcr);
        ASSERT_GE(chip.writes().size(), 2u);
        // Pins the order as well as the value: the configuration must be the second write, which
        // the final register contents alone would not show.
        EXPECT_EQ(chip.writes()[1], r.dcr == 0x48 ? "DCR=48" : r.dcr == 0x49 ? "DCR=49" : "DCR=4b");
    }
}

// Board drivers are built apart from the library and share the record with
// it: the six one-bit flags are bits 0-5 of the byte behind mcfilter, in
// their order in the record.
TEST_F(nerio_host, record_flags_are_single_bits_of_the_byte_behind_the_filter) {
    struct row {
        const char *flag;
        unsigned bit;
        unsigned (*get)(const ei_device &);
        void (*set)(ei_device &);
    } rows[] = {
        {"open", 0, [](const ei_device &e) { return e.open; }, [](ei_device &e) { e.open = 1; }},
        {"word16", 1, [](const ei_device &e) { return e.word16; },
         [](ei_device &e) { e.word16 = 1; }},
        {"bigendian", 2, [](const ei_device &e) { return e.bigendian; },
         [](ei_device &e) { e.bigendian = 1; }},
        {"txing", 3, [](const ei_device &e) { return e.txing; }, [](ei_device &e) { e.txing = 1; }},
        {"irqlock", 4, [](const ei_device &e) { return e.irqlock; },
         [](ei_device &e) { e.irqlock = 1; }},
        {"dmaing", 5, [](const ei_device &e) { return e.dmaing; },
         [](ei_device &e) { e.dmaing = 1; }},
    };
    constexpr size_t flags_at = 72;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.flag);
        ei_device e{};
        r.set(e);
        auto *bytes = reinterpret_cast<unsigned char *>(&e);
        EXPECT_EQ(bytes[flags_at], 1u << r.bit);
        EXPECT_EQ(bytes[flags_at + 1], 0u); // tx_start_page
        bytes[flags_at] = 0xff;
        EXPECT_EQ(r.get(e), 1u);
    }
}

TEST_F(nerio_host, station_address_is_read_back_only_with_the_probe_bit) {
    // The chip keeps bit 0 of PAR2 stuck at 1.
    chip.after_write = [&](const nerio_sim::access &a) {
        // Byte 2 then reads back different from what was written while the other five still match,
        // hence exactly one message, and only with the probe bit set.
        if (a.reg == "PAR2")
            chip.par[2] |= 1;
    };
    for (bool probe : {false, true}) {
        SCOPED_TRACE(probe);
        fake::clear_log();
        chip.clear_log();
        ei()->msg_enable = probe ? 1u << NETIF_MSG_PROBE_BIT : 0;
        {
            locked l(ei());
            __NSNerio_init(dev, 0);
        }
        EXPECT_EQ(chip.count("PAR0", false), probe ? 1 : 0);
        EXPECT_EQ(fake::log_count("Hw. address read/write mismap 2", 3), probe ? 1 : 0);
        EXPECT_EQ(fake::log_count("mismap"), probe ? 1 : 0);
        EXPECT_EQ(chip.writes().back(), "CR=21"); // and the set-up went on
    }
}

TEST_F(nerio_host, handler_dispatches_each_status_bit_once_per_pass) {
    ASSERT_EQ(fake::dev_open(dev), 0);
    struct row {
        const char *what;
        uint8_t isr;
        bool transmitting;
        std::vector<std::string> writes;
    } rows[] = {
        {"tally half full", 0x20, false, {"CR=20", "ISR=20", "CR=22"}},
        // Remote DMA done interrupts only along with something else.
        {"tally and remote DMA done", 0x60, false, {"CR=20", "ISR=20", "ISR=40", "CR=22"}},
        // tx_intr in the first pass; the error bit waits for the second.
        {"sent and transmit error", 0x0a, true, {"CR=20", "ISR=02", "CR=22", "ISR=08", "CR=22"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.transmitting) {
            // Stages a send in flight from tx1 without starting one, so that the handler has
            // something to finish.
            ei()->tx1 = -1;
            ei()->lasttx = -1;
            ei()->txing = 1;
        }
        auto handled = fake::irq_stats(rig_irq).handled;
        // With the line disabled the raised bits wait. The log can be cleared after the raise, and
        // enable_irq then delivers one interrupt whose writes are the only ones recorded.
        disable_irq(rig_irq);
        chip.raise(r.isr);
        chip.clear_log();
        enable_irq(rig_irq);
        EXPECT_EQ(fake::irq_stats(rig_irq).handled, handled + 1);
        EXPECT_EQ(chip.writes(), r.writes);
        EXPECT_EQ(chip.isr, 0);
    }
    EXPECT_EQ(dev->stats.tx_packets, 0u);
    EXPECT_EQ(dev->stats.tx_errors, 2u); // TSR 0: counted by tx_intr and by tx_err
    EXPECT_EQ(ei()->tx1, 0);

    // A stopped device only acknowledges. (Its mask is 0: called directly.)
    fake::dev_close(dev);
    chip.isr = 0x05;
    chip.clear_log();
    EXPECT_EQ(ei_interrupt(rig_irq, dev), IRQ_HANDLED);
    // Both bits go back in a single write, and the CR=22 that ends a pass on a running device is
    // absent.
    EXPECT_EQ(chip.writes(), (std::vector<std::string>{"CR=20", "ISR=05"}));
    EXPECT_EQ(fake::log_count("interrupt from stopped card", 4), 1);
}

TEST_F(nerio_host, handler_refuses_while_the_transmit_path_owns_the_chip) {
    ASSERT_EQ(fake::dev_open(dev), 0);
    chip.isr = 0x01;
    // Marks the chip as owned by the transmit path. The handler must then return IRQ_NONE without
    // writing a register, so the status bit stays unacknowledged.
    ei()->irqlock = 1;
    chip.clear_log();
    EXPECT_EQ(ei_interrupt(rig_irq, dev), IRQ_NONE);
    EXPECT_EQ(fake::log_count("Interrupted while interrupts are masked! isr=0x1 imr= 0", 3), 1);
    EXPECT_TRUE(chip.writes().empty());
    // The tallies are not read for the message.
    EXPECT_EQ(chip.count("CNTR2", false), 0);
    // Given back before the fixture removes the board.
    ei()->irqlock = 0;
}

TEST_F(nerio_host, transmit_done_reports_a_buffer_it_did_not_start) {
    // A -1 in tx1 or tx2 picks the buffer that has finished. For tx1 a lasttx of 1 is accepted and
    // 20 is reported; for tx2 it is -2 that is accepted and 1 that is reported. With or without
    // the message, lasttx ends at 20 after tx1 and at 10 after tx2, and both buffers end at 0.
    struct row {
        short tx1, tx2, lasttx;
        const char *message;
        short lasttx_after;
    } rows[] = {
        {-1, 0, 20, "nerio_test_board: bogus last_tx_buffer 20, tx1=-1", 20},
        {0, -1, 1, "nerio_test_board: bogus last_tx_buffer 1, tx2=-1", 10},
        {-1, 0, 1, nullptr, 20},
        {0, -1, -2, nullptr, 10},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.lasttx);
        fake::clear_log();
        ei()->tx1 = r.tx1;
        ei()->tx2 = r.tx2;
        ei()->lasttx = r.lasttx;
        {
            locked l(ei());
            ei_tx_intr(dev);
        }
        EXPECT_EQ(fake::log_count("bogus last_tx_buffer", 3), r.message ? 1 : 0);
        if (r.message) {
            EXPECT_EQ(fake::log_count(r.message, 3), 1);
        }
        EXPECT_EQ(ei()->lasttx, r.lasttx_after);
        EXPECT_EQ(ei()->tx1, 0);
        EXPECT_EQ(ei()->tx2, 0);
    }
}

TEST_F(nerio_host, no_send_starts_while_the_transmitter_is_busy) {
    ASSERT_EQ(fake::dev_open(dev), 0);
    // Makes the chip look as if it were in the middle of a send. The trigger must stop after its
    // first command write, so no length, page or start command reaches the chip.
    chip.transmitting = true;
    chip.clear_log();
    {
        locked l(ei());
        NSNerio_trigger_send(dev, 100, BOARD_TX_START_PAGE);
    }
    EXPECT_EQ(chip.writes(), std::vector<std::string>{"CR=20"});
    EXPECT_EQ(fake::log_count("trigger_send() called with the transmitter busy", 4), 1);
    // The staged send never completes by itself, so the flag is cleared before the board is
    // removed.
    chip.transmitting = false;
}

} // namespace
