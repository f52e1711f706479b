// Socket buffers: one frame each, data between head and end with room in
// front and behind; the shared information record sits at end.
#pragma once

#include "vorna/compiler.h"
#include "vorna/gfp.h"
#include "vorna/types.h"

struct net_device;

struct skb_shared_hwtstamps {
    u64 hwtstamp;
};

// skb_shared_info.tx_flags
enum : u8 {
    SKBTX_HW_TSTAMP = 1 << 0,
    // The frame asks for a software transmit timestamp.
    SKBTX_SW_TSTAMP = 1 << 1,
    SKBTX_IN_PROGRESS = 1 << 2,
};

struct skb_shared_info {
    u8 flags;
    u8 tx_flags;
    u16 nr_frags;
    u32 reserved;
    struct skb_shared_hwtstamps hwtstamps;
    unsigned long core_private[2];
};
static_assert(sizeof(skb_shared_info) == 32);
static_assert(__builtin_offsetof(skb_shared_info, tx_flags) == 1);

// Why a frame is freed.
enum skb_drop_reason {
    SKB_NOT_DROPPED_YET = 0,
    // Delivered or sent: freed as consumed, not as a drop.
    SKB_CONSUMED = 1,
    SKB_DROP_REASON_NOT_SPECIFIED = 2,
    SKB_DROP_REASON_NOMEM = 3,
};

// sk_buff.pkt_type
enum : u8 {
    PACKET_HOST = 0,
    PACKET_BROADCAST = 1,
    PACKET_MULTICAST = 2,
    PACKET_OTHERHOST = 3,
};

struct sk_buff {
    struct sk_buff *next;
    struct sk_buff *prev;
    struct net_device *dev;
    unsigned int len;
    unsigned int data_len;
    __be16 protocol;
    u8 pkt_type;
    u8 ip_summed;
    u32 reserved;
    unsigned char *head;
    unsigned char *data;
    unsigned char *tail;
    unsigned char *end;
    unsigned long core_private[4];
};
static_assert(sizeof(sk_buff) == 104);
static_assert(__builtin_offsetof(sk_buff, dev) == 16);
static_assert(__builtin_offsetof(sk_buff, len) == 24);
static_assert(__builtin_offsetof(sk_buff, protocol) == 32);
static_assert(__builtin_offsetof(sk_buff, head) == 40);
static_assert(__builtin_offsetof(sk_buff, data) == 48);
static_assert(__builtin_offsetof(sk_buff, tail) == 56);
static_assert(__builtin_offsetof(sk_buff, end) == 64);

static inline struct skb_shared_info *skb_shinfo(const struct sk_buff *skb) {
    return (struct skb_shared_info *)skb->end;
}
static inline unsigned int skb_headroom(const struct sk_buff *skb) {
    return (unsigned int)(skb->data - skb->head);
}
static inline unsigned int skb_tailroom(const struct sk_buff *skb) {
    return (unsigned int)(skb->end - skb->tail);
}
// Moves an empty buffer's data start len bytes on (headroom for headers).
static inline void skb_reserve(struct sk_buff *skb, unsigned int len) {
    skb->data += len;
    skb->tail += len;
}

extern "C" {
// A buffer for length bytes of data, with headroom; null when memory runs
// out.
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask);
// Extends the data by len bytes at the tail and returns where they start.
void *skb_put(struct sk_buff *skb, unsigned int len);
void dev_kfree_skb_any_reason(struct sk_buff *skb, enum skb_drop_reason reason);
void consume_skb(struct sk_buff *skb);
void skb_clone_tx_timestamp(struct sk_buff *skb);
void skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps);
// True when the time-stamping layer keeps the received frame for later.
bool skb_defer_rx_timestamp(struct sk_buff *skb);
}

static inline struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length) {
    return __netdev_alloc_skb(dev, length, GFP_ATOMIC);
}
static inline void dev_kfree_skb_any(struct sk_buff *skb) {
    dev_kfree_skb_any_reason(skb, SKB_DROP_REASON_NOT_SPECIFIED);
}
static inline void dev_consume_skb_any(struct sk_buff *skb) {
    dev_kfree_skb_any_reason(skb, SKB_CONSUMED);
}

// The transmit-timestamp hooks a driver runs when it takes a frame.
static inline void skb_tx_timestamp(struct sk_buff *skb) {
    skb_clone_tx_timestamp(skb);
    if (skb_shinfo(skb)->tx_flags & SKBTX_SW_TSTAMP)
        skb_tstamp_tx(skb, nullptr);
}
