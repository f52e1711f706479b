// Nerio scenarios: chip set-up, open and close.
#include "nerio/scenario_kit.h"

#include "drivers/net/ethernet/nerio/libnerio/registers.h"

#include "vorna/interrupt.h"
#include "vorna/jiffies.h"

#include <algorithm>
#include <array>

using namespace nerio_scenario_kit;

namespace {

void init_sequences(nerio_rig &r) {
    for (int startp : {0, 1}) {
        SCOPED_TRACE(startp);
        r.ei->lasttx = 20;
        r.ei->txqueue = 7;
        r.ei->tx1 = -1;
        r.ei->tx2 = 100;
        r.ei->txing = 1;
        r.ei->current_page = 0x55;
        r.chip.clear_log();
        {
            page_locked l(r);
            r.ns_init(r.dev, startp);
        }
        EXPECT_EQ(r.chip.writes(), init_writes(startp));
        EXPECT_EQ(r.chip.started, startp == 1);
        EXPECT_EQ(r.chip.imr, startp ? 0x3f : 0x00);
        EXPECT_EQ(r.chip.rcr, startp ? 0x04 : 0x20);
        EXPECT_EQ(r.chip.tcr, startp ? 0x00 : 0x02);
        EXPECT_EQ(r.ei->tx1, 0);
        EXPECT_EQ(r.ei->tx2, 0);
        EXPECT_EQ(r.ei->txing, 0u);
        EXPECT_EQ(r.ei->current_page, BOARD_RX_START_PAGE);
        // The transmit history survives.
        EXPECT_EQ(r.ei->lasttx, 20);
        EXPECT_EQ(r.ei->txqueue, 7);
    }
}

void open_and_close(nerio_rig &r) {
    struct row {
        int watchdog, after;
    } rows[] = {{0, 50}, {-3, 50}, {300, 300}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.watchdog);
        r.dev->watchdog_timeo = row.watchdog;
        r.ei->irqlock = 1;
        r.chip.clear_log();
        ASSERT_EQ(fake::dev_open(r.dev), 0);
        EXPECT_EQ(r.dev->watchdog_timeo, row.after);
        EXPECT_EQ(r.ei->irqlock, 0u);
        EXPECT_FALSE(queue_stopped(r));
        EXPECT_TRUE(r.chip.started);
        EXPECT_EQ(r.chip.imr, 0x3f);
        EXPECT_EQ(r.chip.tcr, 0x00);
        // Open starts the chip; the stack then loads the receive mode on the
        // running device, multicast reception off while the filter changes.
        auto w = r.chip.writes();
        auto mode = init_writes(true);
        mode.insert(mode.end(), {"RCR=04", "CR=60"});
        for (int i = 0; i < 8; ++i)
            mode.push_back(hex2(("MAR" + std::to_string(i)).c_str(), 0));
        mode.insert(mode.end(), {"CR=20", "RCR=04"});
        EXPECT_EQ(w, mode);

        r.chip.clear_log();
        ASSERT_EQ(fake::dev_close(r.dev), 0);
        EXPECT_EQ(r.chip.writes(), init_writes(false));
        EXPECT_TRUE(queue_stopped(r));
        EXPECT_FALSE(r.chip.started);
        EXPECT_EQ(r.chip.imr, 0x00);
    }
}

// A frame arriving while open starts the chip interrupts as soon as open
// releases the page lock; by then irqlock (whose storage the handler's
// txing shares) must be clear, or the handler refuses.
void open_clears_irqlock_before_interrupts(nerio_rig &r) {
    r.ei->irqlock = 1;
    bool once = false;
    r.chip.after_write = [&](const nerio_sim::access &a) {
        if (!once && a.reg == "RCR" && a.value == 0x04) {
            once = true;
            EXPECT_TRUE(r.chip.receive(frame(100, rig_station)));
        }
    };
    ASSERT_EQ(fake::dev_open(r.dev), 0);
    r.chip.after_write = nullptr;
    EXPECT_TRUE(once);
    EXPECT_EQ(fake::log_count("Interrupted while interrupts are masked"), 0);
    EXPECT_EQ(fake::irq_stats(rig_irq).unhandled, 0);
    EXPECT_GE(fake::irq_stats(rig_irq).handled, 1);
}

// The board's record lies behind the library's in a private area of the
// size the board asked for, and survives the device's use.
void board_record_follows_the_library_record(nerio_rig &r) {
    EXPECT_EQ(fake::netdev_priv_size(r.dev), sizeof(ei_device) + sizeof(nerio_test_board_private));
    open(r);
    ASSERT_TRUE(r.chip.receive(frame(100, rig_station)));
    ASSERT_EQ(xmit(r, frame(100, broadcast)), NETDEV_TX_OK);
    r.chip.finish_transmit(TSR_PTX);
    const nerio_test_board_private *b = board_private(r.dev);
    EXPECT_EQ(b->resets, static_cast<unsigned>(r.chip.resets));
    EXPECT_EQ(bytes(b->prom, b->prom + BOARD_PROM_BYTES), memory(r, 0, BOARD_PROM_BYTES));
    EXPECT_EQ(r.dev->_tx[0].dev, r.dev);
}

} // namespace

std::vector<nerio_scenario> setup_scenarios() {
    return {
        {"board_record_follows_the_library_record", board_record_follows_the_library_record},
        {"init_sequences", init_sequences},
        {"open_and_close", open_and_close},
        {"open_clears_irqlock_before_interrupts", open_clears_irqlock_before_interrupts},
    };
}
