// Chip (re)initialisation, open and close.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/netdevice.h"

// Ticks without a transmit-done before the stack calls the timeout.
enum { TX_TIMEOUT = 50 };

// Programs the chip while it is stopped and starts it only at the end, if startp is nonzero.
// ei_open and ei_tx_timeout pass 1; ei_close passes 0, which leaves interrupts masked and the
// transmitter in loopback.
void __NSNerio_init(struct net_device *dev, int startp) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned char dcr = DCR_BASE;

    // bigendian counts only together with word16: DCR is 0x48 for byte moves, 0x49 for words and
    // 0x4b for big-endian words.
    if (ei_local->word16)
        dcr |= ei_local->bigendian ? DCR_WORD | DCR_BIG_ENDIAN : DCR_WORD;

    nerio_out(dev, CR_STOP, NERIO_CR);
    nerio_out(dev, dcr, NERIO_DCR);
    nerio_out(dev, 0, NERIO_RBCR0);
    nerio_out(dev, 0, NERIO_RBCR1);
    // Receive nothing and transmit into the loopback until started.
    nerio_out(dev, RCR_MONITOR, NERIO_RCR);
    nerio_out(dev, TCR_LOOPBACK, NERIO_TCR);

    nerio_out(dev, ei_local->tx_start_page, NERIO_TPSR);
    ei_local->tx1 = ei_local->tx2 = 0;
    nerio_out(dev, ei_local->rx_start_page, NERIO_PSTART);
    // An empty ring has BNRY one page behind CURR. With a ring from 0x4c to 0x80, BNRY is 0x7f;
    // ei_receive adds one, wraps 0x80 to 0x4c and finds it equal to CURR.
    nerio_out(dev, ei_local->stop_page - 1, NERIO_BNRY);
    ei_local->current_page = ei_local->rx_start_page;
    nerio_out(dev, ei_local->stop_page, NERIO_PSTOP);

    nerio_out(dev, ISR_ACK_EVERY, NERIO_ISR);
    nerio_out(dev, IMR_NONE, NERIO_IMR);

    // The station address and CURR are on page 1; at page 0 the same offsets would hit PSTART,
    // BNRY or ISR.
    nerio_out(dev, CR_PAGE1_STOP, NERIO_CR);
    for (int i = 0; i < 6; i++) {
        nerio_out(dev, dev->dev_addr[i], NERIO_PAR0 + i);
        if (ei_msg(ei_local, NETIF_MSG_PROBE_BIT) &&
            nerio_in(dev, NERIO_PAR0 + i) != dev->dev_addr[i])
            netdev_err(dev, "Hw. address read/write mismap %d\n", i);
    }
    nerio_out(dev, ei_local->rx_start_page, NERIO_CURR);
    // Back to page 0, still stopped: the code that next takes page_lock expects that page.
    nerio_out(dev, CR_STOP, NERIO_CR);

    ei_local->txing = 0;
    ei_local->tx1 = ei_local->tx2 = 0;

    if (startp) {
        nerio_out(dev, ISR_ACK_EVERY, NERIO_ISR);
        nerio_out(dev, ISR_ALL, NERIO_IMR);
        nerio_out(dev, CR_START, NERIO_CR);
        nerio_out(dev, TCR_NORMAL, NERIO_TCR);
        nerio_out(dev, RCR_BROADCAST, NERIO_RCR);
        // Replaces the broadcast-only mode with the one dev->flags and the multicast list ask for.
        do_set_multicast_list(dev);
    }
}

extern "C" {

void NSNerio_init(struct net_device *dev, int startp) {
    __NSNerio_init(dev, startp);
}

int ei_open(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned long flags;

    // A positive timeout set beforehand is kept.
    if (dev->watchdog_timeo <= 0)
        dev->watchdog_timeo = TX_TIMEOUT;

    spin_lock_irqsave(&ei_local->page_lock, flags);
    __NSNerio_init(dev, 1);
    netif_start_queue(dev);
    // irqlock shares its storage with txing, which the interrupt handler
    // changes: clear it before the handler can run again.
    ei_local->irqlock = 0;
    spin_unlock_irqrestore(&ei_local->page_lock, flags);
    return 0;
}

int ei_close(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned long flags;

    spin_lock_irqsave(&ei_local->page_lock, flags);
    __NSNerio_init(dev, 0);
    spin_unlock_irqrestore(&ei_local->page_lock, flags);
    netif_stop_queue(dev);
    return 0;
}
}
