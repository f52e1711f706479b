// The receive mode: the chip's 64-bit multicast hash filter and its receive
// configuration.
#include "libnerio/libnerio.h"
#include "libnerio/registers.h"

#include "vorna/bitrev.h"
#include "vorna/crc32.h"
#include "vorna/etherdevice.h"
#include "vorna/string.h"

// The chip hashes a destination by the top six bits of its CRC-32, taken
// most significant bit first.
void make_mc_bits(unsigned char *bits, struct net_device *dev) {
    struct netdev_hw_addr *ha;

    netdev_for_each_mc_addr(ha, dev) {
        u32 crc = bitrev32(crc32_le(~0u, ha->addr, ETH_ALEN));
        bits[crc >> 29] |= (unsigned char)(1u << ((crc >> 26) & 7));
    }
}

void do_set_multicast_list(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);

    if (dev->flags & (IFF_PROMISC | IFF_ALLMULTI)) {
        fill_bytes(ei_local->mcfilter, 0xff, sizeof ei_local->mcfilter);
    } else {
        fill_bytes(ei_local->mcfilter, 0, sizeof ei_local->mcfilter);
        if (!netdev_mc_empty(dev))
            make_mc_bits(ei_local->mcfilter, dev);
    }

    // No multicast reception while the filter changes.
    if (netif_running(dev))
        nerio_out(dev, RCR_BROADCAST, NERIO_RCR);
    nerio_out(dev, CR_PAGE1, NERIO_CR);
    for (unsigned int i = 0; i < sizeof ei_local->mcfilter; i++)
        nerio_out(dev, ei_local->mcfilter[i], NERIO_MAR0 + i);
    nerio_out(dev, CR_PAGE0, NERIO_CR);

    if (dev->flags & IFF_PROMISC)
        nerio_out(dev, RCR_PROMISCUOUS, NERIO_RCR);
    else if ((dev->flags & IFF_ALLMULTI) || !netdev_mc_empty(dev))
        nerio_out(dev, RCR_MULTICAST, NERIO_RCR);
    else
        nerio_out(dev, RCR_BROADCAST, NERIO_RCR);
}

extern "C" void ei_set_multicast_list(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);
    unsigned long flags;

    spin_lock_irqsave(&ei_local->page_lock, flags);
    do_set_multicast_list(dev);
    spin_unlock_irqrestore(&ei_local->page_lock, flags);
}
