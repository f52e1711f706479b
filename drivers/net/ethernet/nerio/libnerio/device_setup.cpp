// Allocation and set-up of Nerio network devices.
#include "libnerio/libnerio.h"

#include "vorna/etherdevice.h"
#include "vorna/printk.h"

static const char version[] = "Nerio:v1.10cvs 9/23/94 the vorna network drivers team\n";

// Devices set up with the driver message bit since the module was loaded;
// the banner goes out with the first.
static int version_printed;

// The device mask for parameter value p: p low bits, none for 0, and the
// driver, probe and error bits for values that name no bit count.
static u32 nerio_msg_mask(int p) {
    if (p < 0 || p > 31)
        return (1u << NETIF_MSG_DRV_BIT) | (1u << NETIF_MSG_PROBE_BIT) |
               (1u << NETIF_MSG_RX_ERR_BIT) | (1u << NETIF_MSG_TX_ERR_BIT);
    if (p == 0)
        return 0;
    return (1u << p) - 1;
}

static void ethdev_setup(struct net_device *dev) {
    struct ei_device *ei_local = netdev_ei(dev);

    ether_setup(dev);
    spin_lock_init(&ei_local->page_lock);
    ei_local->msg_enable = nerio_msg_mask(msg_enable);
    if (ei_msg(ei_local, NETIF_MSG_DRV_BIT) && version_printed++ == 0)
        pr_info("%s", version);
}

extern "C" struct net_device *__alloc_ei_netdev(int size) {
    struct net_device *dev = alloc_netdev_mqs((int)sizeof(struct ei_device) + size, "eth%d",
                                              NET_NAME_UNKNOWN, ethdev_setup, 1, 1);
    if (dev)
        dev->netdev_ops = &ei_netdev_ops;
    return dev;
}
