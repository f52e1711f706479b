// Nerio scenarios: the transmit path.
#include "nerio/scenario_kit.h"

#include "drivers/net/ethernet/nerio/libnerio/registers.h"

#include "vorna/interrupt.h"
#include "vorna/jiffies.h"

#include <algorithm>
#include <array>

using namespace nerio_scenario_kit;

namespace {

// tx1 and tx2 hold 0 for a free buffer, the frame length while it waits, and -1 while the chip is
// sending it. lasttx moves with them: -1 when buffer 1 starts, 2 when it is done and buffer 2
// takes over, 10 when buffer 2 ends with nothing waiting.
void two_frames_use_both_buffers(nerio_rig &r) {
    open(r);
    bytes a = frame(100, broadcast, 1), b = frame(200, broadcast, 2);
    ASSERT_EQ(xmit(r, a), NETDEV_TX_OK);
    ASSERT_EQ(r.chip.sent.size(), 1u);
    EXPECT_EQ(r.chip.sent[0].page, BOARD_TX_START_PAGE);
    EXPECT_EQ(r.chip.sent[0].bytes, a);
    EXPECT_EQ(r.ei->tx1, -1);
    EXPECT_EQ(r.ei->lasttx, -1);
    EXPECT_EQ(r.ei->txing, 1u);
    EXPECT_FALSE(queue_stopped(r));

    ASSERT_EQ(xmit(r, b), NETDEV_TX_OK);
    EXPECT_EQ(r.chip.sent.size(), 1u);
    // The second frame is already in chip memory but not started; with both buffers taken the
    // queue has to stop.
    EXPECT_EQ(memory(r, tx2_at, 200), b);
    EXPECT_EQ(r.ei->tx2, 200);
    EXPECT_EQ(r.ei->txqueue, 1);
    EXPECT_TRUE(queue_stopped(r));

    // Moves the clock so that the later trans_start check can tell the second start from the
    // first.
    fake::advance_jiffies(7);
    // The handler itself starts the waiting frame and wakes the queue, since buffer 1 is free
    // again.
    r.chip.finish_transmit(TSR_PTX);
    ASSERT_EQ(r.chip.sent.size(), 2u);
    EXPECT_EQ(r.chip.sent[1].page, BOARD_TX_START_PAGE + 6);
    EXPECT_EQ(r.chip.sent[1].bytes, b);
    EXPECT_EQ(r.ei->tx1, 0);
    EXPECT_EQ(r.ei->tx2, -1);
    EXPECT_EQ(r.ei->lasttx, 2);
    EXPECT_FALSE(queue_stopped(r));
    EXPECT_EQ(dev_trans_start(r.dev), jiffies);

    r.chip.finish_transmit(TSR_PTX);
    EXPECT_EQ(r.ei->tx2, 0);
    EXPECT_EQ(r.ei->lasttx, 10);
    EXPECT_EQ(r.ei->txing, 0u);
    // The byte-sized counter goes 1, 0, then below zero to 255.
    EXPECT_EQ(r.ei->txqueue, 255); // queued once, done twice
    EXPECT_EQ(r.dev->stats.tx_packets, 2u);
    EXPECT_EQ(r.dev->stats.tx_bytes, 300u);
    EXPECT_EQ(fake::skb_stats().consumed, 2);
    EXPECT_EQ(fake::log_count("bogus last_tx_buffer"), 0);
    EXPECT_EQ(fake::irq_stats(rig_irq).depth, 0);
}

void short_frames_are_padded(nerio_rig &r) {
    open(r);
    for (unsigned len : {1u, 59u, 60u, 61u}) {
        SCOPED_TRACE(len);
        // With 0xee in the buffer, zeros after a short frame must have been written by the driver
        // and cannot be left over.
        std::fill(r.chip.mem.begin() + tx1_at, r.chip.mem.begin() + tx2_at, 0xee);
        r.chip.sent.clear();
        r.dev->stats.tx_bytes = 0;
        bytes f = frame(len, broadcast, 9);
        ASSERT_EQ(xmit(r, f), NETDEV_TX_OK);
        ASSERT_EQ(r.chip.sent.size(), 1u);
        bytes want = f;
        want.resize(std::max(len, 60u), 0);
        EXPECT_EQ(r.chip.sent[0].bytes, want);
        // Padding counts: a 1-byte frame adds 60 to tx_bytes.
        EXPECT_EQ(r.dev->stats.tx_bytes, want.size());
        r.chip.finish_transmit(TSR_PTX);
    }
}

// A frame longer than a buffer is dropped before anything is copied.
void long_frames_stay_out_of_the_other_buffer_and_the_ring(nerio_rig &r) {
    open(r);
    // 1536 bytes fill the 6 pages of a buffer exactly; 1537 would put one byte into buffer 2 and
    // 4000 would reach into the ring.
    struct row {
        unsigned len;
        bool sent;
    } rows[] = {{1536, true}, {1537, false}, {4000, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.len);
        std::fill(r.chip.mem.begin() + tx1_at, r.chip.mem.end(), 0xee);
        r.chip.sent.clear();
        r.dev->stats = {};
        auto dropped = fake::skb_stats().dropped;
        // A dropped frame also returns NETDEV_TX_OK: the driver has freed it, and a busy result
        // would make the stack offer it again.
        ASSERT_EQ(xmit(r, frame(row.len, broadcast)), NETDEV_TX_OK);
        EXPECT_EQ(r.chip.sent.size(), row.sent ? 1u : 0u);
        // Counts bytes from buffer 2 to the end of memory that are no longer 0xee; there must be
        // none for the frame that is sent, too.
        EXPECT_EQ(std::count_if(r.chip.mem.begin() + tx2_at,
                                r.chip.mem.begin() + nerio_sim::memory_end,
                                [](uint8_t b) { return b != 0xee; }),
                  0);
        EXPECT_EQ(r.dev->stats.tx_dropped, row.sent ? 0u : 1u);
        EXPECT_EQ(r.dev->stats.tx_bytes, row.sent ? row.len : 0u);
        EXPECT_EQ(fake::skb_stats().dropped, dropped + (row.sent ? 0 : 1));
        EXPECT_EQ(fake::live_skbs(), 0u);
        if (row.sent)
            r.chip.finish_transmit(TSR_PTX);
        EXPECT_EQ(r.ei->tx1, 0);
    }
}

void busy_returns_16_and_keeps_the_frame(nerio_rig &r) {
    // The "No Tx buffers free!" message goes out with the transmit-error
    // message bit only.
    struct row {
        const char *what;
        bool tx_err_messages;
        int messages;
    } rows[] = {
        {"transmit-error messages on", true, 1},
        {"transmit-error messages off", false, 0},
    };
    enable_debug("No Tx buffers free!");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        fake::clear_log();
        r.ei->msg_enable = row.tx_err_messages ? 1u << NETIF_MSG_TX_ERR_BIT : 0;
        ASSERT_EQ(xmit(r, frame(100, broadcast)), NETDEV_TX_OK);
        ASSERT_EQ(xmit(r, frame(120, broadcast)), NETDEV_TX_OK);
        // Kept in a variable because a busy result leaves the frame with the caller, which frees
        // it below; xmit() would lose it.
        sk_buff *third = skb_of(frame(140, broadcast));
        EXPECT_EQ(fake::dev_xmit(r.dev, third), NETDEV_TX_BUSY);
        EXPECT_EQ(NETDEV_TX_BUSY, 16);
        EXPECT_EQ(fake::live_skbs(), 1u); // still the caller's
        EXPECT_EQ(r.dev->stats.tx_errors, 1u);
        // 100 + 120; the refused 140 bytes are not counted.
        EXPECT_EQ(r.dev->stats.tx_bytes, 220u);
        EXPECT_TRUE(queue_stopped(r));
        // Refusing must leave interrupts on and irqlock clear, or the completion that frees a
        // buffer could not be handled.
        EXPECT_EQ(r.chip.imr, 0x3f);
        EXPECT_EQ(r.ei->irqlock, 0u);
        EXPECT_EQ(r.ei->tx1, -1);
        EXPECT_EQ(r.ei->tx2, 120);
        EXPECT_EQ(fake::irq_stats(rig_irq).depth, 0);
        EXPECT_EQ(fake::log_count("No Tx buffers free! tx1=-1 tx2=120", 7), row.messages);
        consume_skb(third);
    }
}

// While the frame is copied the chip's interrupts are masked: a frame that
// arrives then asserts nothing until the transmit path has unmasked them, and
// is taken afterwards.
void frame_arriving_during_the_copy_waits_for_the_mask(nerio_rig &r) {
    open(r);
    bool arrived = false, asserted = false;
    r.chip.after_write = [&](const nerio_sim::access &a) {
        bool remote_write = a.reg == "CR" && ((a.value >> 3) & 7) == 2;
        if (remote_write && !arrived) {
            arrived = r.chip.receive(frame(80, broadcast, 3));
            asserted = r.chip.interrupt_asserted();
        }
    };
    ASSERT_EQ(xmit(r, frame(100, broadcast, 1)), NETDEV_TX_OK);
    r.chip.after_write = nullptr;
    EXPECT_TRUE(arrived);
    EXPECT_FALSE(asserted) << "interrupt asserted during the copy, IMR " << unsigned{r.chip.imr};
    EXPECT_EQ(r.chip.imr, 0x3f);
    ASSERT_EQ(fake::received().size(), 1u);
    EXPECT_EQ(received(0), frame(80, broadcast, 3));
    EXPECT_EQ(fake::log_count("Interrupted while interrupts are masked"), 0);
}

// The "idle transmitter" messages (a frame waiting in the other buffer while
// the transmitter is idle) go out with bit 8 of the message mask, the core's
// queued-message bit, and with no other.
void idle_transmitter_messages_need_the_queued_bit(nerio_rig &r) {
    struct row {
        const char *what;
        short tx1, tx2; // left waiting before the transmit
        u32 msg_enable;
        const char *message;
        int messages;
    } rows[] = {
        {"buffer 2 waits, queued bit", 0, 120, 0x100, "idle transmitter tx2=120, lasttx=", 1},
        {"buffer 1 waits, queued bit", 100, 0, 0x100, "idle transmitter, tx1=100, lasttx=", 1},
        {"buffer 2 waits, every other bit", 0, 120, ~0x100u, "idle transmitter", 0},
        {"buffer 1 waits, every other bit", 100, 0, ~0x100u, "idle transmitter", 0},
    };
    enable_debug("idle transmitter");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        fake::clear_log();
        r.ei->msg_enable = row.msg_enable;
        r.ei->tx1 = row.tx1;
        r.ei->tx2 = row.tx2;
        ASSERT_EQ(xmit(r, frame(90, broadcast)), NETDEV_TX_OK);
        EXPECT_EQ(fake::log_count(row.message, 7), row.messages);
        EXPECT_EQ(fake::log_count("idle transmitter"), row.messages);
    }
}

void transmit_status_lands_in_its_counters(nerio_rig &r) {
    struct row {
        uint8_t tsr;
        net_device_stats want; // only the transmit counters below are set
        bool buffer_done;
    };
    auto stats = [](unsigned long packets, unsigned long errors, unsigned long collisions,
                    unsigned long aborted, unsigned long carrier, unsigned long fifo,
                    unsigned long heartbeat, unsigned long window) {
        net_device_stats s{};
        s.tx_packets = packets;
        s.tx_errors = errors;
        s.collisions = collisions;
        s.tx_aborted_errors = aborted;
        s.tx_carrier_errors = carrier;
        s.tx_fifo_errors = fifo;
        s.tx_heartbeat_errors = heartbeat;
        s.tx_window_errors = window;
        return s;
    };
    // 0x01 is success, and a carrier bit beside it, as in 0x11, is not an error. 0x08 counts 16
    // collisions with the abort. 0xf8 holds five error bits and raises their five counters, but
    // tx_errors once. 0x50 and 0x80 contain neither success, abort 0x08 nor FIFO 0x20, so the
    // buffer stays in use.
    const row rows[] = {
        {0x01, stats(1, 0, 0, 0, 0, 0, 0, 0), true},  {0x05, stats(1, 0, 1, 0, 0, 0, 0, 0), true},
        {0x11, stats(1, 0, 0, 0, 0, 0, 0, 0), true},  {0x08, stats(0, 1, 16, 1, 0, 0, 0, 0), true},
        {0x20, stats(0, 1, 0, 0, 0, 1, 0, 0), true},  {0xf8, stats(0, 1, 16, 1, 1, 1, 1, 1), true},
        {0x50, stats(0, 1, 0, 0, 1, 0, 1, 0), false}, {0x80, stats(0, 1, 0, 0, 0, 0, 0, 1), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tsr);
        // Also frees a buffer that the previous row left in use, as 0x50 does.
        reopen(r);
        ASSERT_EQ(xmit(r, frame(60, broadcast)), NETDEV_TX_OK);
        r.chip.finish_transmit(row.tsr);
        net_device_stats got = r.dev->stats;
        // The 60 bytes were counted at the send; clearing them lets one comparison over the whole
        // structure catch a change in an unrelated counter.
        got.tx_bytes = 0;
        EXPECT_EQ(std::memcmp(&got, &row.want, sizeof got), 0)
            << "packets " << got.tx_packets << " errors " << got.tx_errors << " collisions "
            << got.collisions << " aborted " << got.tx_aborted_errors << " carrier "
            << got.tx_carrier_errors << " fifo " << got.tx_fifo_errors << " heartbeat "
            << got.tx_heartbeat_errors << " window " << got.tx_window_errors;
        EXPECT_EQ(r.ei->tx1, row.buffer_done ? 0 : -1);
        EXPECT_EQ(r.ei->txing, row.buffer_done ? 0u : 1u);
    }
}

} // namespace

std::vector<nerio_scenario> transmit_scenarios() {
    return {
        {"two_frames_use_both_buffers", two_frames_use_both_buffers},
        {"short_frames_are_padded", short_frames_are_padded},
        {"long_frames_stay_out_of_the_other_buffer_and_the_ring",
         long_frames_stay_out_of_the_other_buffer_and_the_ring},
        {"busy_returns_16_and_keeps_the_frame", busy_returns_16_and_keeps_the_frame},
        {"transmit_status_lands_in_its_counters", transmit_status_lands_in_its_counters},
        {"frame_arriving_during_the_copy_waits_for_the_mask",
         frame_arriving_during_the_copy_waits_for_the_mask},
        {"idle_transmitter_messages_need_the_queued_bit",
         idle_transmitter_messages_need_the_queued_bit},
    };
}
