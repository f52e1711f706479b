// Shared by the chip library's files: register access, message-mask tests
// and the operations the files call in each other.
#pragma once

#include "nerio.h"

#include "vorna/io.h"
#include "vorna/netdevice.h"

// The module parameter that seeds each device's message mask.
extern int msg_enable;

static inline void nerio_out(const struct net_device *dev, unsigned char value, unsigned int reg) {
    outb(value, dev->base_addr + reg);
}
static inline unsigned char nerio_in(const struct net_device *dev, unsigned int reg) {
    return inb(dev->base_addr + reg);
}

static inline bool ei_msg(const struct ei_device *ei, int bit) {
    return ei->msg_enable & (1u << bit);
}

// Chip (re)initialisation behind NSNerio_init; page_lock held.
void __NSNerio_init(struct net_device *dev, int startp);
// Starts sending length bytes from start_page; page_lock held.
void NSNerio_trigger_send(struct net_device *dev, unsigned int length, int start_page);
// Transmit done, receive walk, overrun and transmit-error handling, called
// from the interrupt handler with page_lock held.
void ei_tx_intr(struct net_device *dev);
void ei_receive(struct net_device *dev);
void ei_rx_overrun(struct net_device *dev);
void ei_tx_err(struct net_device *dev);
// Adds the chip's tally counters to the device's counters (read at page 0,
// which restarts them); page_lock held.
void ei_fold_tally_counters(struct net_device *dev);
// Loads the multicast filter and the receive configuration; page_lock held.
void do_set_multicast_list(struct net_device *dev);
void make_mc_bits(unsigned char *bits, struct net_device *dev);
