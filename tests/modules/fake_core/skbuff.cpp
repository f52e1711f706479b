// Socket buffers, their time-stamp hooks, and the receive hand-off.
#include "fake_internal.h"

#include "vorna/netdevice.h"
#include "vorna/skbuff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace fake {
namespace {

// Headroom in front of the data of every new buffer.
constexpr unsigned int skb_pad = 32;

// Holds each buffer from __netdev_alloc_skb until release. take looks a pointer up here before its
// caller uses it, so a second free is reported instead of touching freed memory.
std::set<sk_buff *> live;
// Buffers in the order netif_rx got them. They stay in live as well, which is why reset_skb frees
// them through live and only clears this list.
std::vector<sk_buff *> rx_queue;
skb_counters counters;
bool keep_rx_for_timestamps;

void release(sk_buff *skb) {
    live.erase(skb);
    std::free(skb->head);
    std::free(skb);
}

// Gate for the services that are handed a buffer. Null gives false silently, so freeing null does
// nothing and counts nothing; an unknown pointer gives false and records a violation.
bool take(sk_buff *skb, const char *service) {
    if (!skb)
        return false;
    if (!live.count(skb)) {
        violation(std::string(service) +
                  " of a socket buffer the core does not know (double free?)");
        return false;
    }
    return true;
}

} // namespace

sk_buff *alloc_frame(unsigned int len, uint8_t fill, uint8_t tx_flags) {
    // Goes through the same fault points as a driver's allocation, so a fault armed for "alloc"
    // can hit here and end the test through fatal.
    sk_buff *skb = __netdev_alloc_skb(nullptr, len, GFP_KERNEL);
    if (!skb)
        internal::fatal("cannot allocate a test frame");
    std::memset(skb_put(skb, len), fill, len);
    skb_shinfo(skb)->tx_flags = tx_flags;
    return skb;
}

skb_counters skb_stats() {
    return counters;
}
size_t live_skbs() {
    return live.size();
}
const std::vector<sk_buff *> &received() {
    return rx_queue;
}
void defer_rx_timestamps(bool keep) {
    keep_rx_for_timestamps = keep;
}

namespace internal {

void reset_skb() {
    // Walks a copy, because release erases from live and would invalidate the loop's iterator.
    for (sk_buff *skb : std::set<sk_buff *>(live))
        release(skb);
    rx_queue.clear();
    counters = {};
    keep_rx_for_timestamps = false;
}

void leftovers_skb(leftover_list &out) {
    size_t queued = 0;
    // Buffers still in rx_queue were handed over properly and are no leak: with 5 live and 2 of
    // them queued, 3 are reported.
    for (sk_buff *skb : live)
        if (std::find(rx_queue.begin(), rx_queue.end(), skb) != rx_queue.end())
            ++queued;
    if (live.size() > queued)
        out.push_back(format("%zu socket buffers not freed", live.size() - queued));
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

sk_buff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp) {
    if (fault("alloc") || fault("__netdev_alloc_skb"))
        return nullptr;
    internal::check_may_sleep("__netdev_alloc_skb", gfp);
    // Rounds up to 8 bytes so that the skb_shared_info behind the data is aligned: length 60 gives
    // 32 + 60 = 92, rounded to 96.
    size_t data = (skb_pad + length + 7) & ~size_t(7);
    auto *head = static_cast<unsigned char *>(std::calloc(1, data + sizeof(skb_shared_info)));
    auto *skb = static_cast<sk_buff *>(std::calloc(1, sizeof(sk_buff)));
    // free accepts null, so one path covers either allocation failing.
    if (!head || !skb) {
        std::free(head);
        std::free(skb);
        return nullptr;
    }
    skb->dev = dev;
    skb->head = head;
    skb->data = skb->tail = head + skb_pad;
    skb->end = head + data;
    live.insert(skb);
    return skb;
}

void *skb_put(sk_buff *skb, unsigned int len) {
    // Checked before tail moves. The room includes the rounding slack, so a buffer of 60 bytes
    // accepts 64.
    if (len > static_cast<size_t>(skb->end - skb->tail))
        internal::fatal(
            internal::format("skb_put of %u bytes with %u left", len, skb_tailroom(skb)));
    unsigned char *at = skb->tail;
    skb->tail += len;
    skb->len += len;
    return at;
}

void dev_kfree_skb_any_reason(sk_buff *skb, skb_drop_reason reason) {
    if (!take(skb, "dev_kfree_skb_any_reason"))
        return;
    // SKB_CONSUMED alone counts as a normal end; other reasons count as drops.
    if (reason == SKB_CONSUMED)
        ++counters.consumed;
    else
        ++counters.dropped;
    release(skb);
}

void consume_skb(sk_buff *skb) {
    if (!take(skb, "consume_skb"))
        return;
    ++counters.consumed;
    release(skb);
}

void skb_clone_tx_timestamp(sk_buff *skb) {
    if (take(skb, "skb_clone_tx_timestamp"))
        ++counters.clone_tx_timestamps;
}

void skb_tstamp_tx(sk_buff *skb, skb_shared_hwtstamps *) {
    if (take(skb, "skb_tstamp_tx"))
        ++counters.sw_tx_timestamps;
}

bool skb_defer_rx_timestamp(sk_buff *skb) {
    if (!take(skb, "skb_defer_rx_timestamp"))
        return false;
    // True means the buffer has been taken over, and here it is freed at once, so the caller must
    // not touch it again. On false the caller still owns it.
    if (keep_rx_for_timestamps) {
        release(skb);
        return true;
    }
    return false;
}

int netif_rx(sk_buff *skb) {
    if (!take(skb, "netif_rx"))
        return 1;
    rx_queue.push_back(skb);
    return 0;
}
}
