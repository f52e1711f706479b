// Helpers shared by the Nerio scenarios.
#pragma once

#include "nerio/nerio_rig.h"
#include "nerio/test_board.h"

#include "fake_core.h"

#include "vorna/etherdevice.h"
#include "vorna/spinlock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace nerio_scenario_kit {

using nerio_sim::frame;
using bytes = std::vector<uint8_t>;
inline const bytes broadcast(6, 0xff);

// Each transmit buffer is 6 pages of 256 bytes, 1536 in total: with buffer 1 at page 0x40, buffer
// 2 starts at 0x4600 and the receive ring follows directly at page 0x4c.
constexpr unsigned tx1_at = BOARD_TX_START_PAGE * 256u, tx2_at = tx1_at + 6 * 256u;
constexpr unsigned ring_at = BOARD_RX_START_PAGE * 256u;

// The page lock taken as a board driver takes it.
struct page_locked {
    spinlock_t *lock;
    unsigned long flags;
    explicit page_locked(nerio_rig &r) : lock(&r.ei->page_lock) {
        flags = _raw_spin_lock_irqsave(&lock->rlock);
    }
    ~page_locked() { _raw_spin_unlock_irqrestore(&lock->rlock, flags); }
};

inline std::string hex2(const char *reg, unsigned v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s=%02x", reg, v);
    return buf;
}

inline std::vector<std::string> init_writes(bool start) {
    // CR=61 turns to the register page holding PAR and CURR, CR=21 turns back. BNRY=7f with
    // CURR=4c is an empty ring: the boundary sits one page behind CURR, wrapped round to the last
    // page.
    std::vector<std::string> w = {"CR=21",  "DCR=48",  "RBCR0=00",  "RBCR1=00", "RCR=20",
                                  "TCR=02", "TPSR=40", "PSTART=4c", "BNRY=7f",  "PSTOP=80",
                                  "ISR=ff", "IMR=00",  "CR=61"};
    for (int i = 0; i < 6; ++i)
        w.push_back(hex2(("PAR" + std::to_string(i)).c_str(), rig_station[i]));
    w.insert(w.end(), {"CURR=4c", "CR=21"});
    if (start) {
        w.insert(w.end(), {"ISR=ff", "IMR=3f", "CR=22", "TCR=00", "RCR=04", "CR=60"});
        for (int i = 0; i < 8; ++i)
            w.push_back(hex2(("MAR" + std::to_string(i)).c_str(), 0));
        w.insert(w.end(), {"CR=20", "RCR=04"});
    }
    return w;
}

inline void open(nerio_rig &r) {
    ASSERT_EQ(fake::dev_open(r.dev), 0);
    r.chip.clear_log();
}

// Zeroing the counters between close and open gives a table row a fresh start, but
// fake::received() is not cleared here, so callers count from the size they saw before.
inline void reopen(nerio_rig &r) {
    fake::dev_close(r.dev);
    r.dev->stats = {};
    open(r);
}

inline sk_buff *skb_of(const bytes &b) {
    sk_buff *skb = fake::alloc_frame(static_cast<unsigned>(b.size()));
    std::memcpy(skb->data, b.data(), b.size());
    return skb;
}

// Keeps no pointer to the buffer, so it suits sends that are accepted; after NETDEV_TX_BUSY the
// caller still owns the frame and must free it.
inline netdev_tx_t xmit(nerio_rig &r, const bytes &b) {
    return fake::dev_xmit(r.dev, skb_of(b));
}

// Received frame i as it was on the wire (with the header the stack moved
// past).
inline bytes received(size_t i) {
    const sk_buff *s = fake::received().at(i);
    return {s->data - ETH_HLEN, s->data + s->len};
}

inline bytes memory(const nerio_rig &r, unsigned from, unsigned n) {
    return {r.chip.mem.begin() + from, r.chip.mem.begin() + from + n};
}

// Expecting a positive result makes a reworded message fail here, rather than later as a puzzling
// count of zero.
inline void enable_debug(const std::string &format) {
    fake::dyndbg_query q;
    q.module = "Nerio";
    q.format = format;
    EXPECT_GT(fake::dyndbg_set(q, true), 0) << format;
}

inline bool queue_stopped(const nerio_rig &r) {
    return netif_queue_stopped(r.dev);
}

} // namespace nerio_scenario_kit
