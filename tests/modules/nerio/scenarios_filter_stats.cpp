// Nerio scenarios: multicast filter, statistics and transmit timeout.
#include "nerio/scenario_kit.h"

#include "drivers/net/ethernet/nerio/libnerio/registers.h"

#include "vorna/interrupt.h"
#include "vorna/jiffies.h"

#include <algorithm>
#include <array>

using namespace nerio_scenario_kit;

namespace {

void multicast_filter_and_receive_mode(nerio_rig &r) {
    const bytes ipv4_all = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    const bytes ipv6_all = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    // filter is the 64-bit hash as MAR0 to MAR7: 0x80 in byte 3 is bit 31, 0x40 in byte 7 is bit
    // 62, and the list of both addresses sets both bits. In rcr, 0x04 is the base value, 0x08 is
    // added for multicast and 0x10 for promiscuous mode, so 0x04 + 0x08 + 0x10 = 0x1c.
    struct row {
        const char *what;
        std::vector<bytes> list;
        unsigned flags;
        std::array<uint8_t, 8> filter;
        uint8_t rcr;
    } rows[] = {
        {"01:00:5e:00:00:01", {ipv4_all}, 0, {0, 0, 0, 0x80, 0, 0, 0, 0}, 0x0c},
        {"33:33:00:00:00:01", {ipv6_all}, 0, {0, 0, 0, 0, 0, 0, 0, 0x40}, 0x0c},
        {"both", {ipv4_all, ipv6_all}, 0, {0, 0, 0, 0x80, 0, 0, 0, 0x40}, 0x0c},
        {"empty", {}, 0, {}, 0x04},
        {"promiscuous",
         {ipv4_all},
         IFF_PROMISC,
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         0x1c},
        {"all-multicast", {}, IFF_ALLMULTI, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0x0c},
    };
    for (bool running : {true, false}) {
        if (running)
            open(r);
        else
            fake::dev_close(r.dev);
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (running ? ", running" : ", stopped"));
            std::vector<netdev_hw_addr> entries(row.list.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                std::copy(row.list[i].begin(), row.list[i].end(), entries[i].addr);
                // The vector already has its final size, so links between its elements stay valid
                // while the list is in use.
                entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
            }
            r.dev->mc.head = entries.empty() ? nullptr : entries.data();
            r.dev->mc.count = static_cast<int>(entries.size());
            unsigned saved = r.dev->flags;
            r.dev->flags |= row.flags;
            r.chip.clear_log();
            r.ops->ndo_set_rx_mode(r.dev);
            // Flags and list go back before the next row: IFF_PROMISC would otherwise carry over,
            // and mc.head would point into entries, which ends with this iteration.
            r.dev->flags = saved;
            r.dev->mc = {};

            EXPECT_EQ(std::memcmp(r.chip.mar, row.filter.data(), 8), 0);
            EXPECT_EQ(std::memcmp(r.ei->mcfilter, row.filter.data(), 8), 0);
            EXPECT_EQ(r.chip.rcr, row.rcr);
            auto w = r.chip.writes();
            // Loading takes CR=60, eight MAR writes, CR=20 and the final RCR, 11 in all. A running
            // device gets RCR=04 first, making 12, so that multicast reception is off while the
            // filter is half written.
            ASSERT_EQ(w.size(), running ? 12u : 11u);
            EXPECT_EQ(w.front(), running ? "RCR=04" : "CR=60");
            EXPECT_EQ(w.back(), hex2("RCR", row.rcr));
            EXPECT_EQ(r.chip.count("MAR0", false), 0); // not read back
        }
    }
}

void statistics_read_while_running_and_stopped(nerio_rig &r) {
    open(r);
    r.chip.cntr[0] = 3;
    r.chip.cntr[1] = 5;
    r.chip.cntr[2] = 7;
    net_device_stats *s = r.ops->ndo_get_stats(r.dev);
    // The result is the device's own counter block, so s shows later updates without another call.
    EXPECT_EQ(s, &r.dev->stats);
    EXPECT_EQ(s->rx_frame_errors, 3u);
    EXPECT_EQ(s->rx_crc_errors, 5u);
    EXPECT_EQ(s->rx_missed_errors, 7u);
    EXPECT_EQ(r.ops->ndo_get_stats(r.dev)->rx_missed_errors, 7u); // the tallies restarted

    // A half-full tally interrupts and is folded in by the handler.
    r.chip.cntr[0] = r.chip.cntr[1] = r.chip.cntr[2] = 0x80;
    r.chip.raise(ISR_COUNTERS);
    // The handler adds to what was read before: 3 + 0x80 = 0x83, 5 + 0x80 = 0x85 and 7 + 0x80 =
    // 0x87.
    EXPECT_EQ(s->rx_frame_errors, 0x83u);
    EXPECT_EQ(s->rx_crc_errors, 0x85u);
    EXPECT_EQ(s->rx_missed_errors, 0x87u);
    EXPECT_EQ(r.chip.isr & ISR_COUNTERS, 0);

    fake::dev_close(r.dev);
    r.chip.cntr[0] = 9;
    r.chip.clear_log();
    // A closed device reports the stored totals without touching the chip; reading the tally would
    // have given 0x83 + 9 = 0x8c.
    EXPECT_EQ(r.ops->ndo_get_stats(r.dev)->rx_frame_errors, 0x83u);
    EXPECT_EQ(r.chip.cntr[0], 9);
    EXPECT_TRUE(r.chip.log.empty());
}

void transmit_timeout_resets_the_chip(nerio_rig &r) {
    // TSR 0x08 gives the collision message, otherwise a pending ISR bit means a lost interrupt,
    // and with neither the cable is blamed. Only that last case with no packet sent yet flips the
    // low bit of interface_num, 4 to 5; the second row shows that zero packets alone is not
    // enough.
    struct row {
        uint8_t tsr, isr;
        unsigned long sent_before;
        const char *reason;
        bool flips;
        unsigned long gap; // ticks since the last transmit start
        const char *ticks; // as the message prints them
    } rows[] = {
        {0x08, 0x00, 4, "excess collisions.", false, 60, "t=60"},
        {0x00, 0x02, 0, "lost interrupt?", false, 60, "t=60"},
        {0x00, 0x00, 0, "cable problem?", true, 60, "t=60"},
        {0x00, 0x00, 3, "cable problem?", false, 60, "t=60"},
        // A gap wider than an int, or than 32 bits, is printed whole, not
        // wrapped negative or cut.
        {0x00, 0x02, 1, "lost interrupt?", false, (1ul << 31) + 60, "t=2147483708"},
        {0x00, 0x02, 1, "lost interrupt?", false, (1ul << 32) + 60, "t=4294967356"},
    };
    enable_debug("Tx timed out");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reason);
        reopen(r);
        fake::clear_log();
        r.ei->interface_num = 4;
        // Two frames fill both transmit buffers and stop the queue, so the later check that it
        // runs again has something to prove.
        ASSERT_EQ(xmit(r, frame(100, broadcast)), NETDEV_TX_OK);
        ASSERT_EQ(xmit(r, frame(100, broadcast)), NETDEV_TX_OK);
        // As the stack records it when it hands over a frame.
        netdev_get_tx_queue(r.dev, 0)->trans_start = jiffies;
        fake::advance_jiffies(row.gap);
        r.dev->stats.tx_packets = row.sent_before;
        // The chip went quiet: its status changed without an interrupt.
        r.chip.tsr = row.tsr;
        // Set directly instead of through raise(), so the handler does not run and clear the state
        // the timeout has to read.
        r.chip.isr = row.isr;
        int resets = r.chip.resets;

        r.ops->ndo_tx_timeout(r.dev, 0);
        EXPECT_EQ(fake::log_count(std::string("Tx timed out, ") + row.reason, 7), 1);
        EXPECT_EQ(fake::log_count(row.ticks, 7), 1);
        EXPECT_EQ(r.dev->stats.tx_errors, 1u);
        EXPECT_EQ(r.ei->interface_num, row.flips ? 5 : 4);
        EXPECT_EQ(r.chip.resets, resets + 1);
        EXPECT_TRUE(r.chip.started);
        EXPECT_EQ(r.chip.imr, 0x3f);
        EXPECT_EQ(r.chip.isr, 0);
        EXPECT_EQ(r.ei->tx1, 0);
        EXPECT_EQ(r.ei->tx2, 0);
        EXPECT_EQ(r.ei->txing, 0u);
        EXPECT_FALSE(queue_stopped(r));
        EXPECT_EQ(fake::irq_stats(rig_irq).depth, 0);
        // Sending works again from buffer 1.
        r.chip.sent.clear();
        ASSERT_EQ(xmit(r, frame(64, broadcast)), NETDEV_TX_OK);
        ASSERT_EQ(r.chip.sent.size(), 1u);
        EXPECT_EQ(r.chip.sent[0].page, BOARD_TX_START_PAGE);
        r.chip.finish_transmit(TSR_PTX);
    }
}

} // namespace

// all_nerio_scenarios() gathers the tests from lists like this one, so a scenario missing here is
// not run.
std::vector<nerio_scenario> filter_stats_scenarios() {
    return {
        {"multicast_filter_and_receive_mode", multicast_filter_and_receive_mode},
        {"statistics_read_while_running_and_stopped", statistics_read_while_running_and_stopped},
        {"transmit_timeout_resets_the_chip", transmit_timeout_resets_the_chip},
    };
}
