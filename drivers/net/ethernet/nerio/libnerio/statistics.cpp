// Statistics: the chip's tally counters folded into the device counters.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

void ei_fold_tally_counters(struct net_device *dev) {
    dev->stats.rx_frame_errors += nerio_in(dev, NERIO_CNTR0);
    dev->stats.rx_crc_errors += nerio_in(dev, NERIO_CNTR1);
    dev->stats.rx_missed_errors += nerio_in(dev, NERIO_CNTR2);
}

extern "C" struct net_device_stats *ei_get_stats(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned long flags;

    // A stopped chip may be switched off; its counters wait.
    if (!netif_running(dev))
        return &dev->stats;

    // Page 0 is selected whenever page_lock is free.
    spin_lock_irqsave(&ei_local->page_lock, flags);
    ei_fold_tally_counters(dev);
    spin_unlock_irqrestore(&ei_local->page_lock, flags);
    return &dev->stats;
}
