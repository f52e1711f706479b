// The receive-ring walk: frames from the library's read pointer up to the
// chip's write page, each checked against its ring header before it is
// copied out.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/etherdevice.h"
#include "vorna/skbuff.h"

enum {
    // Passes per walk, each taking one frame or resynchronising.
    RX_PASSES = 9,
    // Frame lengths accepted, without the ring header.
    RX_MIN_LENGTH = 60,
    RX_MAX_LENGTH = 1518,
};

void ei_receive(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    int num_rx_pages = ei_local->stop_page - ei_local->rx_start_page;

    for (int pass = 0; pass < RX_PASSES; pass++) {
        struct enerio_pkt_hdr rx_frame;

        nerio_out(dev, CR_PAGE1, NERIO_CR);
        unsigned char rxing_page = nerio_in(dev, NERIO_CURR);
        nerio_out(dev, CR_PAGE0, NERIO_CR);

        unsigned char this_frame = nerio_in(dev, NERIO_BNRY) + 1;
        if (this_frame >= ei_local->stop_page)
            this_frame = ei_local->rx_start_page;

        if (ei_msg(ei_local, NETIF_MSG_RX_STATUS_BIT) && this_frame != ei_local->current_page &&
            (this_frame != 0x00 || rxing_page != 0xff))
            netdev_err(dev, "mismatched read page pointers %2x vs %2x\n", this_frame,
                       ei_local->current_page);

        if (this_frame == rxing_page)
            break;

        int current_offset = this_frame * NERIO_PAGE_SIZE;
        ei_local->get_nerio_hdr(dev, &rx_frame, this_frame);

        int pkt_len = rx_frame.count - (int)sizeof(rx_frame);
        unsigned char pkt_stat = rx_frame.status;
        unsigned char next_frame = this_frame + 1 + (rx_frame.count >> 8);

        // The next page must follow from the length, allowing one page of
        // slack and the wrap at the end of the ring, and must not lie below
        // the ring (where the wrapped forms can land for a frame that does
        // not wrap); anything else means the ring is corrupt, and everything
        // up to the chip's page is dropped.
        int next = rx_frame.next;
        if ((next != next_frame && next != next_frame + 1 && next != next_frame - num_rx_pages &&
             next != next_frame + 1 - num_rx_pages) ||
            next < ei_local->rx_start_page) {
            ei_local->current_page = rxing_page;
            nerio_out(dev, ei_local->current_page - 1, NERIO_BNRY);
            dev->stats.rx_errors++;
            continue;
        }

        if (pkt_len < RX_MIN_LENGTH || pkt_len > RX_MAX_LENGTH) {
            if (ei_msg(ei_local, NETIF_MSG_RX_STATUS_BIT))
                netdev_dbg(dev, "bogus packet size: %d, status=%#2x nxpg=%#2x\n", rx_frame.count,
                           rx_frame.status, rx_frame.next);
            dev->stats.rx_errors++;
            dev->stats.rx_length_errors++;
        } else if ((pkt_stat & 0x0f) == RSR_INTACT) {
            struct sk_buff *skb = netdev_alloc_skb(dev, pkt_len + 2);
            if (!skb) {
                // The frame stays in the ring for the next walk.
                if (ei_msg(ei_local, NETIF_MSG_RX_ERR_BIT))
                    netdev_err(dev, "Couldn't allocate a sk_buff of size %d\n", pkt_len);
                dev->stats.rx_dropped++;
                break;
            }
            // Aligns the IP header behind the 14-byte Ethernet header.
            skb_reserve(skb, 2);
            skb_put(skb, pkt_len);
            ei_local->block_input(dev, pkt_len, skb, current_offset + (int)sizeof(rx_frame));
            skb->protocol = eth_type_trans(skb, dev);
            if (!skb_defer_rx_timestamp(skb))
                netif_rx(skb);
            dev->stats.rx_packets++;
            dev->stats.rx_bytes += pkt_len;
            if (pkt_stat & RSR_MULTICAST)
                dev->stats.multicast++;
        } else {
            if (ei_msg(ei_local, NETIF_MSG_RX_ERR_BIT))
                netdev_err(dev, "bogus packet: status=%#2x nxpg=%#2x size=%d\n", rx_frame.status,
                           rx_frame.next, rx_frame.count);
            dev->stats.rx_errors++;
            if (pkt_stat & RSR_FIFO_OVERRUN)
                dev->stats.rx_fifo_errors++;
        }

        next_frame = rx_frame.next;
        if (next_frame >= ei_local->stop_page) {
            netdev_notice(dev, "next frame inconsistency, %#2x\n", next_frame);
            next_frame = ei_local->rx_start_page;
        }
        ei_local->current_page = next_frame;
        nerio_out(dev, next_frame - 1, NERIO_BNRY);
    }

    nerio_out(dev, ISR_RX | ISR_RX_ERR, NERIO_ISR);
}
