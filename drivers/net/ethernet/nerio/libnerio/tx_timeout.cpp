// Transmit-timeout recovery: the chip is reset and started again.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/interrupt.h"
#include "vorna/jiffies.h"

extern "C" void ei_tx_timeout(struct net_device *dev, unsigned int) {
    struct ei_device *ei_local = netdev_ei(dev);
    // Ticks since the last transmit start, as wide as the tick counter.
    unsigned long ticks = jiffies - dev_trans_start(dev);
    unsigned long flags;

    dev->stats.tx_errors++;

    spin_lock_irqsave(&ei_local->page_lock, flags);
    unsigned char txsr = nerio_in(dev, NERIO_TSR);
    unsigned char isr = nerio_in(dev, NERIO_ISR);
    spin_unlock_irqrestore(&ei_local->page_lock, flags);

    netdev_dbg(dev, "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%lu\n",
               (txsr & TSR_ABT) ? "excess collisions."
               : isr            ? "lost interrupt?"
                                : "cable problem?",
               txsr, isr, ticks);

    // Nothing was ever sent: try the other transceiver.
    if (!isr && !dev->stats.tx_packets)
        ei_local->interface_num ^= 1;

    // As in the transmit path: the line masked, the lock taken plainly.
    disable_irq_nosync(dev->irq);
    spin_lock(&ei_local->page_lock);
    ei_local->reset_nerio(dev);
    __NSNerio_init(dev, 1);
    spin_unlock(&ei_local->page_lock);
    enable_irq(dev->irq);
    netif_wake_queue(dev);
}
