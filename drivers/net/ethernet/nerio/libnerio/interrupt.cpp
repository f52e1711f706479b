// The interrupt handler: a bounded loop over the chip's interrupt status,
// with the receiver-overrun and transmit-error handling it dispatches to.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/delay.h"
#include "vorna/interrupt.h"

// Passes over the interrupt status per handler run.
enum { MAX_SERVICE_PASSES = 11 };

void ei_rx_overrun(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    bool was_txing = nerio_in(dev, NERIO_CR) & CR_TXP;
    bool must_resend = false;

    nerio_out(dev, CR_STOP, NERIO_CR);
    if (ei_msg(ei_local, NETIF_MSG_RX_ERR_BIT))
        netdev_dbg(dev, "Receiver overrun\n");
    dev->stats.rx_over_errors++;

    // The chip needs this long to come to a stop.
    mdelay(10);
    nerio_out(dev, 0x00, NERIO_RBCR0);
    nerio_out(dev, 0x00, NERIO_RBCR1);

    // A frame cut off by the stop (neither sent nor failed) is sent again.
    if (was_txing)
        must_resend = !(nerio_in(dev, NERIO_ISR) & (ISR_TX | ISR_TX_ERR));

    // Drain the ring with the chip started but nothing going out.
    nerio_out(dev, TCR_LOOPBACK, NERIO_TCR);
    nerio_out(dev, CR_START, NERIO_CR);
    ei_receive(dev);
    nerio_out(dev, ISR_OVERRUN, NERIO_ISR);
    nerio_out(dev, TCR_NORMAL, NERIO_TCR);

    if (must_resend)
        nerio_out(dev, CR_TRANSMIT, NERIO_CR);
}

void ei_tx_err(struct net_device *dev) {
    unsigned char txsr = nerio_in(dev, NERIO_TSR);

    nerio_out(dev, ISR_TX_ERR, NERIO_ISR);
    // An aborted frame or an underrun ends the buffer; tx_intr counts it.
    if (txsr & (TSR_ABT | TSR_FU)) {
        ei_tx_intr(dev);
        return;
    }
    dev->stats.tx_errors++;
    if (txsr & TSR_CRS)
        dev->stats.tx_carrier_errors++;
    if (txsr & TSR_CDH)
        dev->stats.tx_heartbeat_errors++;
    if (txsr & TSR_OWC)
        dev->stats.tx_window_errors++;
}

static irqreturn_t __ei_interrupt(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned char interrupts;

    spin_lock(&ei_local->page_lock);

    if (ei_local->irqlock) {
        // The transmit path holds the mask at 0 while irqlock is set; reading
        // offset 0x0f here would empty the missed-frame tally instead.
        netdev_err(dev, "Interrupted while interrupts are masked! isr=%#2x imr=%#2x\n",
                   nerio_in(dev, NERIO_ISR), 0);
        spin_unlock(&ei_local->page_lock);
        return IRQ_NONE;
    }

    nerio_out(dev, CR_PAGE0, NERIO_CR);
    if (ei_msg(ei_local, NETIF_MSG_INTR_BIT))
        netdev_dbg(dev, "interrupt(isr=%#2.2x)\n", nerio_in(dev, NERIO_ISR));

    interrupts = nerio_in(dev, NERIO_ISR);
    if (interrupts == 0) {
        spin_unlock(&ei_local->page_lock);
        return IRQ_NONE;
    }

    for (int pass = 0; interrupts && pass < MAX_SERVICE_PASSES; pass++) {
        if (!netif_running(dev)) {
            netdev_warn(dev, "interrupt from stopped card\n");
            nerio_out(dev, interrupts, NERIO_ISR);
            interrupts = 0;
            break;
        }
        if (interrupts & ISR_OVERRUN)
            ei_rx_overrun(dev);
        else if (interrupts & (ISR_RX | ISR_RX_ERR))
            ei_receive(dev);
        if (interrupts & ISR_TX)
            ei_tx_intr(dev);
        else if (interrupts & ISR_TX_ERR)
            ei_tx_err(dev);
        if (interrupts & ISR_COUNTERS) {
            ei_fold_tally_counters(dev);
            nerio_out(dev, ISR_COUNTERS, NERIO_ISR);
        }
        if (interrupts & ISR_RDC)
            nerio_out(dev, ISR_RDC, NERIO_ISR);
        nerio_out(dev, CR_START, NERIO_CR);
        interrupts = nerio_in(dev, NERIO_ISR);
    }

    // Status still pending after the last pass is acknowledged whether or
    // not it is reported: left set, it keeps the line asserted and the
    // handler would be entered again at once, for ever.
    if (interrupts) {
        if (ei_msg(ei_local, NETIF_MSG_INTR_BIT)) {
            nerio_out(dev, CR_START, NERIO_CR);
            if (interrupts != 0xff)
                netdev_warn(dev, "Too much work at interrupt, status %#2.2x\n", interrupts);
        }
        nerio_out(dev, ISR_ALL, NERIO_ISR);
    }

    spin_unlock(&ei_local->page_lock);
    return IRQ_HANDLED;
}

extern "C" {

irqreturn_t ei_interrupt(int, void *dev_id) {
    return __ei_interrupt((struct net_device *)dev_id);
}

void ei_poll(struct net_device *dev) {
    disable_irq(dev->irq);
    __ei_interrupt(dev);
    enable_irq(dev->irq);
}
}
