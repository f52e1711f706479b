// dummy: network devices that accept every frame, count it and drop it.
// The module creates numdummies devices "dummy%d" at load and registers the
// link kind "dummy", through which more can be created and deleted.
#include "vorna/errno.h"
#include "vorna/etherdevice.h"
#include "vorna/ethtool.h"
#include "vorna/lockdep.h"
#include "vorna/module.h"
#include "vorna/net_namespace.h"
#include "vorna/netdevice.h"
#include "vorna/rtnetlink.h"
#include "vorna/sched.h"
#include "vorna/skbuff.h"

// Initial devices and those requested later by kind name go through the same dummy_setup, so they
// start out alike. Setup installs the operation tables; dummy_dev_init then selects the per-CPU
// counters that dummy_xmit adds to and dummy_get_stats64 reads back. The kind must be registered
// before the first device is made, because unregistering it is also how devices are removed, both
// on a failed load and at unload.
static int numdummies = 1;

// Every transmit queue of every dummy device shares this busy-lock class.
static struct lock_class_key dummy_netdev_xmit_lock_key;

static void set_multicast_list(struct net_device *) {}

static void dummy_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats) {
    dev_lstats_read(dev, &stats->tx_packets, &stats->tx_bytes);
}

static int dummy_dev_init(struct net_device *dev) {
    dev->pcpu_stat_type = NETDEV_PCPU_STAT_LSTATS;
    dev->qdisc_tx_busylock = &dummy_netdev_xmit_lock_key;
    return 0;
}

// Lockless: only this CPU's counters change.
static netdev_tx_t dummy_xmit(struct sk_buff *skb, struct net_device *dev) {
    // Count and timestamp come before consume_skb, because the frame must not be touched once it
    // is given up.
    dev_lstats_add(dev, skb->len);
    skb_tx_timestamp(skb);
    consume_skb(skb);
    return NETDEV_TX_OK;
}

static int dummy_change_carrier(struct net_device *dev, bool new_carrier) {
    if (new_carrier)
        netif_carrier_on(dev);
    else
        netif_carrier_off(dev);
    return 0;
}

static const struct net_device_ops dummy_netdev_ops = {
    .ndo_init = dummy_dev_init,
    .ndo_start_xmit = dummy_xmit,
    .ndo_set_rx_mode = set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_get_stats64 = dummy_get_stats64,
    .ndo_change_carrier = dummy_change_carrier,
};

static const struct ethtool_ops dummy_ethtool_ops = {
    .get_ts_info = ethtool_op_get_ts_info,
};

static const netdev_features_t dummy_features =
    NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST | NETIF_F_TSO |
    NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6 | NETIF_F_GSO_GRE | NETIF_F_GSO_GRE_CSUM |
    NETIF_F_GSO_IPXIP4 | NETIF_F_GSO_IPXIP6 | NETIF_F_GSO_UDP_TUNNEL | NETIF_F_GSO_UDP_TUNNEL_CSUM |
    NETIF_F_GSO_SCTP | NETIF_F_GSO_UDP_L4 | NETIF_F_GSO_FRAGLIST;

static void dummy_setup(struct net_device *dev) {
    ether_setup(dev);

    dev->netdev_ops = &dummy_netdev_ops;
    dev->ethtool_ops = &dummy_ethtool_ops;
    // The core frees the device after unregistering it, so only a failed registration needs
    // free_netdev here.
    dev->needs_free_netdev = true;

    dev->flags |= IFF_NOARP;
    dev->flags &= ~IFF_MULTICAST;
    // The address may change while the device is up, and no queue is needed in front of
    // dummy_xmit. With lltx the core takes no transmit lock, so dummy_xmit can run on several CPUs
    // at once.
    dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
    dev->lltx = true;

    // ORing keeps the features already set. With segmentation offloads advertised, a large TCP
    // frame can reach dummy_xmit unsplit.
    netdev_features_t features = dev->features | dummy_features;
    dev->hw_features |= features;
    dev->hw_enc_features |= features;
    dev->features = features;

    u8 addr[ETH_ALEN];
    eth_random_addr(addr);
    dev_addr_mod(dev, 0, addr, ETH_ALEN);
    dev->addr_assign_type = NET_ADDR_RANDOM;

    // A max_mtu of zero means no upper limit.
    dev->min_mtu = 0;
    dev->max_mtu = 0;
}

// Without an address attribute the random one from dummy_setup stays. The length is checked first
// so that the address check reads six real bytes: nla_len 10 less the 4-byte header gives 6 and
// passes, 12 gives 8 and -EINVAL.
static int dummy_validate(struct nlattr *tb[], struct nlattr *[], struct netlink_ext_ack *) {
    if (tb[IFLA_ADDRESS]) {
        if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
            return -EINVAL;
        if (!is_valid_ether_addr((const u8 *)nla_data(tb[IFLA_ADDRESS])))
            return -EADDRNOTAVAIL;
    }
    return 0;
}

static const struct rtnl_link_ops dummy_link_ops = {
    .kind = "dummy",
    .priv_size = 0,
    .setup = dummy_setup,
    .validate = dummy_validate,
};

module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");

static int dummy_init_one(void) {
    struct net_device *dev = alloc_netdev(0, "dummy%d", NET_NAME_ENUM, dummy_setup);
    if (!dev)
        return -ENOMEM;
    // Set before registration so that unregistering the kind finds this device too.
    dev->rtnl_link_ops = &dummy_link_ops;
    int err = register_netdevice(dev);
    if (err < 0) {
        free_netdev(dev);
        return err;
    }
    return 0;
}

extern "C" {

// Holds pernet_ops_rwsem, then the RTNL lock, over every registration, so
// that no namespace or link change runs meanwhile.
static int dummy_init_module(void) {
    down_write(&pernet_ops_rwsem);
    rtnl_lock();
    int err = __rtnl_link_register(&dummy_link_ops);
    if (err == 0) {
        // Zero or a negative count skips the loop, and the load succeeds with just the kind
        // registered.
        for (int i = 0; i < numdummies && !err; i++) {
            err = dummy_init_one();
            cond_resched();
        }
        // Takes the devices made so far with it.
        if (err < 0)
            __rtnl_link_unregister(&dummy_link_ops);
    }
    rtnl_unlock();
    up_write(&pernet_ops_rwsem);
    return err;
}

// Deletes every device of the kind, then the kind.
static void dummy_cleanup_module(void) {
    // Takes the locks itself, so none may be held here.
    rtnl_link_unregister(&dummy_link_ops);
}
}

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Dummy netdevice driver which discards all packets sent to it");
MODULE_ALIAS("rtnl-link-dummy");
