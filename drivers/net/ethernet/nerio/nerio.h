// The Nerio chip library as board drivers see it: the per-device record they
// fill and the operations they link against.
//
// A board driver allocates its device with __alloc_ei_netdev, sets
// base_addr, irq and the station address, fills the hooks and page numbers of
// the ei_device record, requests its interrupt line with ei_interrupt and
// registers the device. The hooks run with page_lock held.
#pragma once

#include "vorna/interrupt.h"
#include "vorna/netdevice.h"
#include "vorna/skbuff.h"
#include "vorna/spinlock.h"
#include "vorna/types.h"

// The header the chip writes in front of each frame in the receive ring; the
// board's get_nerio_hdr delivers it in host byte order.
struct enerio_pkt_hdr {
    u8 status; // receive status
    u8 next;   // ring page of the next frame
    u16 count; // frame length including this header
};
static_assert(sizeof(enerio_pkt_hdr) == 4);
static_assert(__builtin_offsetof(enerio_pkt_hdr, next) == 1);
static_assert(__builtin_offsetof(enerio_pkt_hdr, count) == 2);

// At the start of the device's private area; board data may follow it.
struct ei_device {
    // Board name, for the library's messages.
    const char *name;
    void (*reset_nerio)(struct net_device *dev);
    void (*get_nerio_hdr)(struct net_device *dev, struct enerio_pkt_hdr *hdr, int ring_page);
    void (*block_output)(struct net_device *dev, int count, const unsigned char *buf,
                         int start_page);
    // Copies count bytes from buffer memory at ring_offset into skb's data.
    void (*block_input)(struct net_device *dev, int count, struct sk_buff *skb, int ring_offset);
    unsigned long rmem_start; // board use
    unsigned long rmem_end;   // board use
    void *mem;                // board use
    // Multicast hash filter: bit h is bit (h & 7) of byte h >> 3.
    unsigned char mcfilter[8];
    unsigned open : 1; // board use
    // The board moves data 16 bits at a time; with bigendian, big-endian.
    unsigned word16 : 1;
    unsigned bigendian : 1;
    // txing and irqlock share their storage with the flags around them:
    // change them only with page_lock held.
    unsigned txing : 1;
    unsigned irqlock : 1;
    unsigned dmaing : 1; // board use
    unsigned char tx_start_page;
    unsigned char rx_start_page;
    unsigned char stop_page;
    unsigned char current_page;
    unsigned char interface_num;
    unsigned char txqueue;
    // Transmit buffer state: 0 free, > 0 length of a waiting frame, -1 sending.
    short tx1;
    short tx2;
    // Buffer started last: -1/1, -2/2; 10 or 20 when idle after buffer 2 / 1.
    short lasttx;
    unsigned char reg0;      // board use
    unsigned char reg5;      // board use
    unsigned char saved_irq; // board use
    u32 *reg_offset;         // board use
    spinlock_t page_lock;
    unsigned long priv; // board use
    u32 msg_enable;
};
static_assert(__builtin_offsetof(ei_device, block_input) == 32);
static_assert(__builtin_offsetof(ei_device, mcfilter) == 64);
static_assert(__builtin_offsetof(ei_device, tx_start_page) == 73);
static_assert(__builtin_offsetof(ei_device, txqueue) == 78);
static_assert(__builtin_offsetof(ei_device, tx1) == 80);
static_assert(__builtin_offsetof(ei_device, lasttx) == 84);
static_assert(__builtin_offsetof(ei_device, saved_irq) == 88);
static_assert(__builtin_offsetof(ei_device, reg_offset) == 96);
static_assert(__builtin_offsetof(ei_device, page_lock) == 104);
static_assert(__builtin_offsetof(ei_device, priv) == 112);
static_assert(__builtin_offsetof(ei_device, msg_enable) == 120);
static_assert(sizeof(ei_device) == 128);

static inline struct ei_device *netdev_ei(const struct net_device *dev) {
    return (struct ei_device *)netdev_priv(dev);
}

extern "C" {
// A device whose private area is the ei_device record and size more bytes,
// with the library's operations installed; null when memory runs out.
struct net_device *__alloc_ei_netdev(int size);
// Brings the chip to a known state; started (interrupts on, receiver on)
// when startp is nonzero. The caller holds page_lock or has the chip to
// itself.
void NSNerio_init(struct net_device *dev, int startp);
int ei_open(struct net_device *dev);
int ei_close(struct net_device *dev);
netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev);
void ei_tx_timeout(struct net_device *dev, unsigned int txqueue);
// The handler for the board's interrupt line; dev_id is the device.
irqreturn_t ei_interrupt(int irq, void *dev_id);
void ei_poll(struct net_device *dev);
void ei_set_multicast_list(struct net_device *dev);
struct net_device_stats *ei_get_stats(struct net_device *dev);
extern const struct net_device_ops ei_netdev_ops;
}
