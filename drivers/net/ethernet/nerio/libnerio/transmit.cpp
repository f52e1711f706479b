// The transmit path: two buffers in the chip's transmit area, one sending
// while the next frame is copied into the other.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/etherdevice.h"
#include "vorna/interrupt.h"
#include "vorna/jiffies.h"
#include "vorna/printk.h"
#include "vorna/skbuff.h"
#include "vorna/string.h"

// Moves outgoing frames through two chip buffers. ei_start_xmit copies a frame into a free buffer
// and has NSNerio_trigger_send start it if nothing is being sent; otherwise the frame waits.
// ei_tx_intr later frees the sent buffer, starts the waiting one and wakes the queue. Both sides
// share tx1, tx2, lasttx and txing, which they change under page_lock. NSNerio_trigger_send gives
// up with a warning if the chip still reports a transmission.
void NSNerio_trigger_send(struct net_device *dev, unsigned int length, int start_page) {
    nerio_out(dev, CR_PAGE0, NERIO_CR);
    if (nerio_in(dev, NERIO_CR) & CR_TXP) {
        netdev_warn(dev, "trigger_send() called with the transmitter busy\n");
        return;
    }
    // The byte count goes out in two halves: 1514 is 0x05ea, so 0xea and then 0x05.
    nerio_out(dev, length & 0xff, NERIO_TBCR0);
    nerio_out(dev, length >> 8, NERIO_TBCR1);
    nerio_out(dev, start_page, NERIO_TPSR);
    nerio_out(dev, CR_TRANSMIT, NERIO_CR);
}

// NETDEV_TX_OK means the skb has been consumed, even if it was dropped as too long. NETDEV_TX_BUSY
// leaves it with the stack to offer again.
extern "C" netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    int send_length = (int)skb->len;
    const unsigned char *data = skb->data;
    unsigned char padded[ETH_ZLEN];
    unsigned long flags;
    int output_page;

    // A longer frame would run into the other buffer or the receive ring.
    if (skb->len > (unsigned int)TX_BUFFER_BYTES) {
        dev->stats.tx_dropped++;
        dev_kfree_skb_any(skb);
        return NETDEV_TX_OK;
    }
    // Short frames are padded in a local buffer, so the skb is not changed. A 42-byte frame gets
    // 18 zero bytes; without the fill, old stack contents would be sent.
    if (send_length < ETH_ZLEN) {
        fill_bytes(padded, 0, sizeof padded);
        copy_bytes(padded, data, skb->len);
        data = padded;
        send_length = ETH_ZLEN;
    }

    // No new interrupt from the chip, then the line masked, while the frame
    // is copied.
    spin_lock_irqsave(&ei_local->page_lock, flags);
    nerio_out(dev, IMR_NONE, NERIO_IMR);
    spin_unlock_irqrestore(&ei_local->page_lock, flags);

    // With the line disabled the handler cannot interrupt this CPU and spin on the lock held here,
    // so the plain spin_lock suffices. The nosync form does not wait for a handler running
    // elsewhere; the lock does that.
    disable_irq_nosync(dev->irq);
    spin_lock(&ei_local->page_lock);
    // Both exits below clear irqlock before they unlock, or the handler would turn away later
    // interrupts.
    ei_local->irqlock = 1;

    if (ei_local->tx1 == 0) {
        output_page = ei_local->tx_start_page;
        ei_local->tx1 = (short)send_length;
        if (ei_msg(ei_local, NETIF_MSG_TX_QUEUED_BIT) && ei_local->tx2 > 0)
            netdev_dbg(dev, "idle transmitter tx2=%d, lasttx=%d, txing=%d\n", ei_local->tx2,
                       ei_local->lasttx, ei_local->txing);
    } else if (ei_local->tx2 == 0) {
        // The second buffer lies six pages on: with tx_start_page 0x40 it starts at 0x46.
        output_page = ei_local->tx_start_page + TX_PAGES;
        ei_local->tx2 = (short)send_length;
        if (ei_msg(ei_local, NETIF_MSG_TX_QUEUED_BIT) && ei_local->tx1 > 0)
            netdev_dbg(dev, "idle transmitter, tx1=%d, lasttx=%d, txing=%d\n", ei_local->tx1,
                       ei_local->lasttx, ei_local->txing);
    } else {
        if (ei_msg(ei_local, NETIF_MSG_TX_ERR_BIT))
            netdev_dbg(dev, "No Tx buffers free! tx1=%d tx2=%d last=%d\n", ei_local->tx1,
                       ei_local->tx2, ei_local->lasttx);
        // Nothing was copied, so only the masking is undone. The queue stays stopped until
        // ei_tx_intr or ei_tx_timeout wakes it.
        ei_local->irqlock = 0;
        netif_stop_queue(dev);
        nerio_out(dev, ISR_ALL, NERIO_IMR);
        spin_unlock(&ei_local->page_lock);
        enable_irq(dev->irq);
        dev->stats.tx_errors++;
        return NETDEV_TX_BUSY;
    }

    ei_local->block_output(dev, send_length, data, output_page);

    // The length becomes -1 once the buffer is sending. A negative lasttx marks a start made here,
    // a positive one a start made by ei_tx_intr.
    if (!ei_local->txing) {
        ei_local->txing = 1;
        NSNerio_trigger_send(dev, (unsigned int)send_length, output_page);
        if (output_page == ei_local->tx_start_page) {
            ei_local->tx1 = -1;
            ei_local->lasttx = -1;
        } else {
            ei_local->tx2 = -1;
            ei_local->lasttx = -2;
        }
    } else {
        ei_local->txqueue++;
    }

    // Nonzero means waiting or sending, so the queue runs only while a buffer is free.
    if (ei_local->tx1 && ei_local->tx2)
        netif_stop_queue(dev);
    else
        netif_start_queue(dev);

    ei_local->irqlock = 0;
    nerio_out(dev, ISR_ALL, NERIO_IMR);
    spin_unlock(&ei_local->page_lock);
    enable_irq(dev->irq);

    skb_tx_timestamp(skb);
    dev_consume_skb_any(skb);
    // Counts the padding too: a 42-byte frame adds 60.
    dev->stats.tx_bytes += send_length;
    return NETDEV_TX_OK;
}

// Runs for a sent frame, and from ei_tx_err for an aborted one or an underrun. TSR is read first,
// so that the status belongs to the finished frame and not to one started below.
void ei_tx_intr(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned char status = nerio_in(dev, NERIO_TSR);

    nerio_out(dev, ISR_TX, NERIO_ISR);
    ei_local->txqueue--;

    if (ei_local->tx1 < 0) {
        if (ei_local->lasttx != 1 && ei_local->lasttx != -1)
            pr_err("%s: bogus last_tx_buffer %d, tx1=%d\n", ei_local->name, ei_local->lasttx,
                   ei_local->tx1);
        ei_local->tx1 = 0;
        // With tx1 = -1 and tx2 = 1000, buffer 1 becomes free and buffer 2 starts with 1000 bytes,
        // leaving tx1 = 0, tx2 = -1 and txing set.
        if (ei_local->tx2 > 0) {
            ei_local->txing = 1;
            NSNerio_trigger_send(dev, (unsigned int)ei_local->tx2,
                                 ei_local->tx_start_page + TX_PAGES);
            // This start does not come from the stack, so the watchdog's start time is refreshed
            // here.
            txq_trans_cond_update(netdev_get_tx_queue(dev, 0));
            ei_local->tx2 = -1;
            ei_local->lasttx = 2;
        } else {
            ei_local->lasttx = 20;
            ei_local->txing = 0;
        }
    } else if (ei_local->tx2 < 0) {
        if (ei_local->lasttx != 2 && ei_local->lasttx != -2)
            pr_err("%s: bogus last_tx_buffer %d, tx2=%d\n", ei_local->name, ei_local->lasttx,
                   ei_local->tx2);
        ei_local->tx2 = 0;
        if (ei_local->tx1 > 0) {
            ei_local->txing = 1;
            NSNerio_trigger_send(dev, (unsigned int)ei_local->tx1, ei_local->tx_start_page);
            txq_trans_cond_update(netdev_get_tx_queue(dev, 0));
            ei_local->tx1 = -1;
            ei_local->lasttx = 1;
        } else {
            ei_local->lasttx = 10;
            ei_local->txing = 0;
        }
    }

    if (status & TSR_COL)
        dev->stats.collisions++;
    if (status & TSR_PTX) {
        dev->stats.tx_packets++;
    } else {
        dev->stats.tx_errors++;
        if (status & TSR_ABT) {
            dev->stats.tx_aborted_errors++;
            // Ethernet gives up on a frame after 16 collisions.
            dev->stats.collisions += 16;
        }
        if (status & TSR_CRS)
            dev->stats.tx_carrier_errors++;
        if (status & TSR_FU)
            dev->stats.tx_fifo_errors++;
        if (status & TSR_CDH)
            dev->stats.tx_heartbeat_errors++;
        if (status & TSR_OWC)
            dev->stats.tx_window_errors++;
    }
    netif_wake_queue(dev);
}
