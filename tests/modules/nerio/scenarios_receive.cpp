// Nerio scenarios: the interrupt handler and the receive ring.
#include "nerio/scenario_kit.h"

#include "drivers/net/ethernet/nerio/libnerio/registers.h"

#include "vorna/interrupt.h"
#include "vorna/jiffies.h"

#include <algorithm>
#include <array>

using namespace nerio_scenario_kit;

namespace {

// Sends 21 frames through the ring one at a time. A frame takes 1 + ((len + 4) >> 8) pages: six
// for 1514 bytes, two for 300, one for 60. From page 0x4c the first nine frames reach 0x7e; the
// tenth needs six pages, passes the stop page 0x80 and ends at 0x50. The twentieth goes from 0x7e
// to exactly 0x80, which becomes 0x4c.
void ring_walk_wraps_at_the_stop_page(nerio_rig &r) {
    open(r);
    // The tenth frame runs over the stop page and goes on at the ring's
    // start; the last but one ends exactly at the stop page, so its next
    // page is the ring's first.
    const unsigned lens[] = {1514, 1514, 1514, 1514, 1514, 1514, 1514, 1514, 300, 1514, 60,
                             1514, 1514, 700,  1514, 1514, 1514, 1514, 1514, 300, 60};
    unsigned long total = 0;
    bool wrapped = false, ended_at_stop = false;
    for (size_t i = 0; i < std::size(lens); ++i) {
        SCOPED_TRACE(i);
        uint8_t at = r.chip.curr;
        bytes f = frame(lens[i], rig_station, static_cast<uint8_t>(i));
        // The interrupt is enabled, so the handler has emptied the ring by the time receive
        // returns; the checks below rely on that.
        ASSERT_TRUE(r.chip.receive(f));
        // CURR fell but is beyond the first page: the frame itself was split. Landing on the first
        // page is the other case, noted in the next line.
        wrapped |= r.chip.curr < at && r.chip.curr > BOARD_RX_START_PAGE;
        ended_at_stop |= r.chip.curr == BOARD_RX_START_PAGE;
        ASSERT_EQ(fake::received().size(), i + 1);
        EXPECT_EQ(received(i), f);
        EXPECT_EQ(r.ei->current_page, r.chip.curr);
        EXPECT_EQ(r.chip.pages_in_use(), 0u);
        total += lens[i];
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(ended_at_stop);
    EXPECT_EQ(r.dev->stats.rx_packets, std::size(lens));
    EXPECT_EQ(r.dev->stats.rx_bytes, total);
    EXPECT_EQ(r.dev->stats.rx_errors, 0u);
    EXPECT_EQ(r.dev->stats.multicast, 0u);
    // A group destination is counted as multicast.
    ASSERT_TRUE(r.chip.receive(frame(60, broadcast)));
    EXPECT_EQ(r.dev->stats.multicast, 1u);
}

// Lengths from 60 to 1518 are delivered; 59 and 1519 are the nearest that are refused. A refused
// length is an error of the library's, not of the chip's, so receive succeeds in every row.
void frame_lengths_at_the_edges(nerio_rig &r) {
    open(r);
    struct row {
        unsigned len;
        bool taken;
    } rows[] = {{60, true},  {1518, true}, {59, false}, {1519, false},
                {14, false}, {252, true},  {508, true}, {1020, true}};
    // 252, 508 and 1020 bytes make a count that is a multiple of 256: the
    // frame's next page is this + 1 + (count >> 8), one page beyond its
    // last byte.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.len);
        // The device stays open across the rows, so the counters start again here and the received
        // frames are counted from before.
        r.dev->stats = {};
        size_t before = fake::received().size();
        bytes f = frame(row.len, rig_station);
        ASSERT_TRUE(r.chip.receive(f));
        EXPECT_EQ(fake::received().size(), before + (row.taken ? 1 : 0));
        if (row.taken) {
            EXPECT_EQ(received(before), f);
        }
        EXPECT_EQ(r.dev->stats.rx_length_errors, row.taken ? 0u : 1u);
        EXPECT_EQ(r.dev->stats.rx_errors, row.taken ? 0u : 1u);
        // The walk goes on behind the frame either way.
        EXPECT_EQ(r.chip.pages_in_use(), 0u);
        EXPECT_EQ(r.ei->current_page, r.chip.curr);
    }
}

// The chip raises ISR 0x04 instead of 0x01 for these frames, so the handler has to walk the ring
// for that bit too. Both count as errors, only one of them as a FIFO error.
void bad_status_is_counted_and_skipped(nerio_rig &r) {
    open(r);
    r.ei->msg_enable |= 1u << NETIF_MSG_RX_ERR_BIT;
    ASSERT_TRUE(r.chip.receive(frame(100, rig_station), 0x09));
    ASSERT_TRUE(r.chip.receive(frame(100, rig_station), 0x02));
    EXPECT_EQ(fake::received().size(), 0u);
    EXPECT_EQ(r.dev->stats.rx_errors, 2u);
    EXPECT_EQ(r.dev->stats.rx_fifo_errors, 1u);
    EXPECT_EQ(fake::log_count("bogus packet: status=0x9", 3), 1);
    EXPECT_EQ(r.chip.pages_in_use(), 0u);
}

// A header whose next page does not follow from its length, or lies below
// the ring, means the ring cannot be walked: everything up to CURR goes.
void bad_header_resynchronises(nerio_rig &r) {
    struct row {
        const char *what;
        int next; // -1: leave the chip's
    } rows[] = {
        {"next two pages on", BOARD_RX_START_PAGE + 3},
        {"next behind", BOARD_RX_START_PAGE},
        {"next below the ring in a wrapped form", BOARD_RX_START_PAGE + 1 - 0x34},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        size_t before = fake::received().size();
        // With the line disabled both frames stay in the ring, and the first header can be altered
        // before the library reads it. enable_irq then lets the pending interrupt run the walk.
        disable_irq(rig_irq);
        ASSERT_TRUE(r.chip.receive(frame(100, rig_station, 1)));
        ASSERT_TRUE(r.chip.receive(frame(100, rig_station, 2)));
        // Byte 1 of the header is the next page. The frame at 0x4c should name 0x4d. The last row
        // stores 0x4d - 0x34 = 0x19, which is right modulo the ring's 0x34 pages but lies below
        // its start.
        r.chip.mem[ring_at + 1] = static_cast<uint8_t>(row.next);
        enable_irq(rig_irq);
        EXPECT_EQ(fake::received().size(), before);
        // One error for the whole resynchronisation, although the second, intact frame is lost
        // with the first.
        EXPECT_EQ(r.dev->stats.rx_errors, 1u);
        EXPECT_EQ(r.ei->current_page, r.chip.curr);
        // BNRY stays one page behind the read page; the next walk starts from it.
        EXPECT_EQ(r.chip.bnry, r.chip.curr - 1);
        bytes after = frame(100, rig_station, 3);
        ASSERT_TRUE(r.chip.receive(after));
        ASSERT_EQ(fake::received().size(), before + 1);
        EXPECT_EQ(received(before), after);
    }
}

// A header may name the stop page itself instead of the ring's first page. The library logs it,
// still delivers the frame and goes on at the start.
void next_page_at_the_stop_page_restarts_the_ring(nerio_rig &r) {
    open(r);
    disable_irq(rig_irq);
    {
        // As if the ring had been walked up to its last page.
        page_locked l(r);
        // BNRY, CURR and the library's read page must move together: BNRY 0x7e with the other two
        // at 0x7f describes an empty ring.
        r.chip.bnry = BOARD_STOP_PAGE - 2;
        r.chip.curr = BOARD_STOP_PAGE - 1;
        r.ei->current_page = BOARD_STOP_PAGE - 1;
    }
    bytes f = frame(100, rig_station);
    ASSERT_TRUE(r.chip.receive(f));
    // The frame fills only page 0x7f, so 0x80 is the page that follows by plain counting, before
    // any wrap.
    r.chip.mem[(BOARD_STOP_PAGE - 1) * 256u + 1] = BOARD_STOP_PAGE;
    enable_irq(rig_irq);
    ASSERT_EQ(fake::received().size(), 1u);
    EXPECT_EQ(received(0), f);
    EXPECT_EQ(fake::log_count("next frame inconsistency, 0x80", 5), 1);
    EXPECT_EQ(r.ei->current_page, BOARD_RX_START_PAGE);
    // One behind the first page is 0x4b, outside the ring; BNRY + 1 still gives the right page to
    // read.
    EXPECT_EQ(r.chip.bnry, BOARD_RX_START_PAGE - 1);
}

// With the receive-status messages on, a walk that does not start where the
// library left off says so; one that does says nothing.
void mismatched_read_pointers_are_reported(nerio_rig &r) {
    struct row {
        const char *what;
        bool status_messages;
        int current; // the library's read page before the walk; -1: as left
        int messages;
    } rows[] = {
        {"pointers agree", true, -1, 0},
        {"pointers differ", true, BOARD_RX_START_PAGE + 4, 1},
        {"pointers differ, messages off", false, BOARD_RX_START_PAGE + 4, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        fake::clear_log();
        size_t before = fake::received().size();
        r.ei->msg_enable = row.status_messages ? 1u << NETIF_MSG_RX_STATUS_BIT : 0;
        disable_irq(rig_irq);
        bytes f = frame(100, rig_station);
        ASSERT_TRUE(r.chip.receive(f));
        // Changed after the frame is stored and before the line is enabled, so that the walk is
        // the first to see the difference.
        if (row.current >= 0) {
            page_locked l(r);
            r.ei->current_page = static_cast<unsigned char>(row.current);
        }
        enable_irq(rig_irq);
        EXPECT_EQ(fake::log_count("mismatched read page pointers"), row.messages);
        // The first number is BNRY + 1, the second the library's own page. The frame is found at
        // 0x4c in every row, so the walk follows the chip's register; afterwards both agree again.
        EXPECT_EQ(fake::log_count("mismatched read page pointers 4c vs 50", 3), row.messages);
        // The walk takes the frame either way.
        ASSERT_EQ(fake::received().size(), before + 1);
        EXPECT_EQ(received(before), f);
        EXPECT_EQ(r.ei->current_page, r.chip.curr);
    }
}

// One walk takes at most nine frames. The tenth stays behind with its status already acknowledged,
// so it waits for the next frame's interrupt, which then delivers both in order.
void nine_frames_per_interrupt(nerio_rig &r) {
    open(r);
    disable_irq(rig_irq);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(r.chip.receive(frame(60, rig_station, static_cast<uint8_t>(i))));
    enable_irq(rig_irq);
    EXPECT_EQ(fake::received().size(), 9u);
    EXPECT_EQ(r.chip.pages_in_use(), 1u);
    auto w = r.chip.writes();
    // Both receive bits, 0x01 and 0x04, are acknowledged in one write.
    EXPECT_EQ(std::count(w.begin(), w.end(), "ISR=05"), 1);
    EXPECT_EQ(r.chip.isr & (ISR_RX | ISR_RX_ERR), 0);
    ASSERT_TRUE(r.chip.receive(frame(60, rig_station, 10)));
    ASSERT_EQ(fake::received().size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(received(i), frame(60, rig_station, static_cast<uint8_t>(i))) << i;
}

void failed_allocation_counts_a_drop(nerio_rig &r) {
    open(r);
    r.ei->msg_enable |= 1u << NETIF_MSG_RX_ERR_BIT;
    bytes a = frame(200, rig_station, 1), b = frame(80, rig_station, 2);
    // Only the first allocation fails; the later ones for a and b succeed.
    fake::fail_call("__netdev_alloc_skb", 1);
    ASSERT_TRUE(r.chip.receive(a));
    EXPECT_EQ(fake::received().size(), 0u);
    EXPECT_EQ(r.dev->stats.rx_dropped, 1u);
    EXPECT_EQ(fake::log_count("Couldn't allocate a sk_buff of size 200", 3), 1);
    // The frame waits in the ring for the next walk.
    EXPECT_EQ(r.chip.pages_in_use(), 1u);
    // The status is acknowledged although the frame was not taken, so nothing calls the handler
    // again until b arrives.
    EXPECT_EQ(r.chip.isr & ISR_RX, 0);
    ASSERT_TRUE(r.chip.receive(b));
    ASSERT_EQ(fake::received().size(), 2u);
    EXPECT_EQ(received(0), a);
    EXPECT_EQ(received(1), b);
    EXPECT_EQ(r.dev->stats.rx_packets, 2u);
}

// Fills the ring until the chip reports an overrun, with the transmitter idle or busy, and checks
// the recovery: stop, wait, empty the ring, restart, and repeat a transmission only if the stop
// cut it off.
void receiver_overrun_recovers(nerio_rig &r) {
    enum mode { idle, cut_off, finished };
    struct row {
        const char *what;
        mode m;
        size_t transmissions;
    } rows[] = {
        {"transmitter idle", idle, 0},
        {"frame cut off by the stop is sent again", cut_off, 2},
        {"frame finished at the stop is not", finished, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        size_t before = fake::received().size();
        size_t delays_before = fake::delays().size();
        r.chip.sent.clear();
        r.chip.stop_finishes_transmit = row.m == finished;
        bytes out = frame(300, broadcast, 7);
        if (row.m != idle) {
            ASSERT_EQ(xmit(r, out), NETDEV_TX_OK);
        }
        // Drops the writes of the first transmission, so that a CR=26 found below can come only
        // from the recovery.
        r.chip.clear_log();

        disable_irq(rig_irq);
        std::vector<bytes> stored;
        for (uint8_t i = 0;; ++i) {
            bytes f = frame(1514, rig_station, i);
            if (!r.chip.receive(f))
                break;
            stored.push_back(f);
        }
        // Eight frames of six pages take 48 of the ring's 52; the ninth does not fit.
        ASSERT_EQ(stored.size(), 8u);
        ASSERT_EQ(r.chip.isr & ISR_OVERRUN, ISR_OVERRUN);
        enable_irq(rig_irq);

        EXPECT_EQ(r.dev->stats.rx_over_errors, 1u);
        ASSERT_EQ(fake::received().size(), before + stored.size());
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(received(before + i), stored[i]) << i;
        // The fake core's list of delays goes on growing across rows, so only this row's part is
        // compared.
        std::vector<unsigned long> waits(fake::delays().begin() + delays_before,
                                         fake::delays().end());
        EXPECT_EQ(waits, std::vector<unsigned long>(10, 1000));
        auto w = r.chip.writes();
        auto at = std::find(w.begin(), w.end(), "CR=21");
        ASSERT_NE(at, w.end());
        std::vector<std::string> head(at, at + 5);
        // The byte counters are cleared while the chip is stopped, and TCR is set to 02 before the
        // start. It returns to 00 only after the overrun bit is acknowledged.
        EXPECT_EQ(head,
                  (std::vector<std::string>{"CR=21", "RBCR0=00", "RBCR1=00", "TCR=02", "CR=22"}));
        auto isr10 = std::find(w.begin(), w.end(), "ISR=10");
        ASSERT_NE(isr10, w.end());
        ASSERT_NE(isr10 + 1, w.end());
        EXPECT_EQ(isr10[1], "TCR=00");
        EXPECT_EQ(std::count(w.begin(), w.end(), "CR=26"), row.m == cut_off ? 1 : 0);
        // The walk ran once, inside the recovery.
        EXPECT_EQ(std::count(w.begin(), w.end(), "ISR=05"), 1);
        EXPECT_TRUE(r.chip.started);
        EXPECT_EQ(r.chip.tcr, 0x00);

        // sent also holds the transmission that was cut off, so a repeated frame appears twice,
        // with the same bytes.
        ASSERT_EQ(r.chip.sent.size(), row.transmissions);
        for (const auto &t : r.chip.sent)
            EXPECT_EQ(t.bytes, out);
        // The repeat is still in flight here and must end before the counters are checked. The
        // frame counts once, however often it was started.
        if (row.m == cut_off)
            r.chip.finish_transmit(TSR_PTX);
        EXPECT_EQ(r.dev->stats.tx_packets, row.m == idle ? 0u : 1u);
        EXPECT_EQ(r.ei->txing, 0u);
    }
}

// Status bits that no acknowledgement clears must not keep the handler looping. Each of the eleven
// passes writes CR=22; with the interrupt messages on, the closing report writes it once more,
// giving twelve.
void stuck_status_ends_after_eleven_passes(nerio_rig &r) {
    struct row {
        const char *what;
        uint8_t stuck;
        bool intr_messages;
        int passes;       // CR=22 writes
        bool warning;     // "Too much work"
        bool acknowledge; // ISR=3f
    } rows[] = {
        {"with the interrupt messages", 0x40, true, 12, true, true},
        {"without them the status is acknowledged quietly", 0x40, false, 11, false, true},
        {"0xff is not reported", 0xff, true, -1, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        reopen(r);
        fake::clear_log();
        r.ei->msg_enable = row.intr_messages ? 0x200 : 0; // bit 9, the core's interrupt-message bit
        r.chip.stuck_isr = row.stuck;
        r.ops->ndo_poll_controller(r.dev);
        r.chip.stuck_isr = 0;
        auto w = r.chip.writes();
        // 0xff includes the overrun bit, whose recovery writes CR=22 as well, so that row leaves
        // the number unchecked.
        if (row.passes >= 0) {
            EXPECT_EQ(std::count(w.begin(), w.end(), "CR=22"), row.passes);
        }
        EXPECT_EQ(fake::log_count("Too much work at interrupt, status 0x40", 4), row.warning);
        EXPECT_EQ(fake::log_count("Too much work"), row.warning);
        EXPECT_EQ(std::count(w.begin(), w.end(), "ISR=3f") > 0, row.acknowledge);
        // The poll must enable the line as often as it disabled it.
        EXPECT_EQ(fake::irq_stats(rig_irq).depth, 0);
    }
    // Nothing pending: the page is selected and the interrupt is not ours.
    reopen(r);
    auto unhandled = fake::irq_stats(rig_irq).unhandled;
    fake::raise_irq(rig_irq);
    // No status is pending, so the handler writes nothing else and the interrupt counts as
    // unhandled.
    EXPECT_EQ(r.chip.writes(), std::vector<std::string>{"CR=20"});
    EXPECT_EQ(fake::irq_stats(rig_irq).unhandled, unhandled + 1);
}

} // namespace

// The scenarios above are local to this file, so one that is not listed here is run by neither the
// host nor the module tests.
std::vector<nerio_scenario> receive_scenarios() {
    return {
        {"ring_walk_wraps_at_the_stop_page", ring_walk_wraps_at_the_stop_page},
        {"frame_lengths_at_the_edges", frame_lengths_at_the_edges},
        {"bad_status_is_counted_and_skipped", bad_status_is_counted_and_skipped},
        {"bad_header_resynchronises", bad_header_resynchronises},
        {"next_page_at_the_stop_page_restarts_the_ring",
         next_page_at_the_stop_page_restarts_the_ring},
        {"mismatched_read_pointers_are_reported", mismatched_read_pointers_are_reported},
        {"nine_frames_per_interrupt", nine_frames_per_interrupt},
        {"failed_allocation_counts_a_drop", failed_allocation_counts_a_drop},
        {"receiver_overrun_recovers", receiver_overrun_recovers},
        {"stuck_status_ends_after_eleven_passes", stuck_status_ends_after_eleven_passes},
    };
}
