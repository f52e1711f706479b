// Network devices: allocation, naming, registration, queues, carrier,
// per-CPU counters and the stack's calls into a device.
#include "fake_internal.h"

#include "vorna/etherdevice.h"
#include "vorna/netdevice.h"
#include "vorna/rtnetlink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

// Plays the network core towards a driver: it allocates devices, names and registers them, and
// calls their netdev_ops as the stack would. alloc_netdev_mqs enters a device in devices,
// register_netdevice also lists it in registered_order, and unregistering must take it off that
// list before free_netdev agrees to release it. The control calls such as dev_open take the RTNL
// lock themselves, while register_netdevice and unregister_netdevice expect the caller to hold it.
struct netdev_record {
    net_device *dev;
    bool registered;
    size_t priv_size; // as asked by alloc_netdev_mqs
};

std::vector<netdev_record> devices; // allocated, oldest first
std::vector<net_device *> registered_order;
// reset_netdev sets this to 1. Unregistering does not give an index back, so none repeats until
// the next reset.
int next_ifindex;

// Compares addresses only and never reads through dev, so a stale pointer is simply not found. The
// result points into the vector and is good only until devices gains or loses an entry.
netdev_record *record_of(const net_device *dev) {
    for (auto &r : devices)
        if (r.dev == dev)
            return &r;
    return nullptr;
}

std::string name_of(const net_device *dev) {
    return std::string(dev->name, strnlen(dev->name, IFNAMSIZ));
}

bool name_taken(const std::string &name) {
    for (net_device *d : registered_order)
        if (name_of(d) == name)
            return true;
    return false;
}

// A pattern holds one %d, which becomes the lowest number not in use.
int choose_name(net_device *dev) {
    std::string pattern = name_of(dev);
    size_t pct = pattern.find('%');
    if (pct == std::string::npos)
        return pattern.empty() ? -EINVAL : name_taken(pattern) ? -EEXIST : 0;
    // Exactly one "%d" and no other '%' is accepted: "eth%s" and "a%db%d" both give -EINVAL.
    if (pattern.compare(pct, 2, "%d") != 0 || pattern.find('%', pct + 1) != std::string::npos)
        return -EINVAL;
    for (int i = 0; i < 100000; ++i) {
        // With eth0 and eth2 registered, "eth%d" tries eth0, finds it taken and settles on eth1.
        std::string name = pattern.substr(0, pct) + std::to_string(i) + pattern.substr(pct + 2);
        // One byte must stay free for the terminator. Later numbers are never shorter, so there is
        // no point in going on.
        if (name.size() >= IFNAMSIZ)
            return -EINVAL;
        if (!name_taken(name)) {
            // Clearing first matters because the result can be shorter than the pattern: copying
            // "eth1" over "eth%d" alone would leave "eth1d".
            std::memset(dev->name, 0, IFNAMSIZ);
            std::memcpy(dev->name, name.data(), name.size());
            return 0;
        }
    }
    return -ENOSPC;
}

size_t round_up(size_t v, size_t a) {
    // Works only for a power of two: for v 70 and a 64, 133 with the low six bits cleared gives
    // 128.
    return (v + a - 1) & ~(a - 1);
}

void release_memory(net_device *dev) {
    // The counters go with the device's memory and not at unregistration, so they can still be
    // read in between.
    free_percpu(dev->lstats);
    std::free(dev);
}

} // namespace

std::vector<net_device *> netdevs() {
    return registered_order;
}

net_device *find_netdev(const std::string &name) {
    for (net_device *d : registered_order)
        if (name_of(d) == name)
            return d;
    return nullptr;
}

std::vector<net_device *> allocated_netdevs() {
    std::vector<net_device *> out;
    for (const auto &r : devices)
        out.push_back(r.dev);
    return out;
}

size_t netdev_priv_size(const net_device *dev) {
    const netdev_record *r = record_of(dev);
    return r ? r->priv_size : 0;
}

bool is_registered(const net_device *dev) {
    const netdev_record *r = record_of(dev);
    return r && r->registered;
}

int dev_open(net_device *dev) {
    if (!is_registered(dev))
        return -ENODEV;
    if (netif_running(dev))
        return 0;
    const net_device_ops *ops = dev->netdev_ops;
    rtnl_lock();
    int err = 0;
    if (ops && ops->ndo_validate_addr)
        err = ops->ndo_validate_addr(dev);
    // The device is marked up only if both the address check and ndo_open succeed; a failure
    // leaves state and flags as they were.
    if (!err && ops && ops->ndo_open)
        err = ops->ndo_open(dev);
    if (!err) {
        set_bit(__LINK_STATE_START, &dev->state);
        dev->flags |= IFF_UP;
        if (ops && ops->ndo_set_rx_mode)
            ops->ndo_set_rx_mode(dev);
        note("open " + name_of(dev));
    }
    rtnl_unlock();
    return err;
}

int dev_close(net_device *dev) {
    if (!netif_running(dev))
        return 0;
    rtnl_lock();
    if (dev->netdev_ops && dev->netdev_ops->ndo_stop)
        dev->netdev_ops->ndo_stop(dev);
    // Cleared after ndo_stop, so the driver still sees its device as running while it shuts down.
    clear_bit(__LINK_STATE_START, &dev->state);
    dev->flags &= ~IFF_UP;
    note("close " + name_of(dev));
    rtnl_unlock();
    return 0;
}

int dev_set_mac_address(net_device *dev, const uint8_t addr[6]) {
    if (!dev->netdev_ops || !dev->netdev_ops->ndo_set_mac_address)
        return -EOPNOTSUPP;
    link_sockaddr sa{};
    sa.sa_family = ARPHRD_ETHER;
    std::memcpy(sa.sa_data, addr, ETH_ALEN);
    rtnl_lock();
    int err = dev->netdev_ops->ndo_set_mac_address(dev, &sa);
    // Records that the address was set explicitly, but only once the driver has accepted it.
    if (!err)
        dev->addr_assign_type = NET_ADDR_SET;
    rtnl_unlock();
    return err;
}

int dev_change_carrier(net_device *dev, bool on) {
    if (!dev->netdev_ops || !dev->netdev_ops->ndo_change_carrier)
        return -EOPNOTSUPP;
    rtnl_lock();
    int err = dev->netdev_ops->ndo_change_carrier(dev, on);
    rtnl_unlock();
    return err;
}

rtnl_link_stats64 dev_get_stats(net_device *dev) {
    rtnl_link_stats64 s{};
    const net_device_ops *ops = dev->netdev_ops;
    if (ops && ops->ndo_get_stats64) {
        ops->ndo_get_stats64(dev, &s);
        return s;
    }
    const net_device_stats *d = ops && ops->ndo_get_stats ? ops->ndo_get_stats(dev) : &dev->stats;
    // Copies the counters as plain arrays, widening each unsigned long to u64. This relies on both
    // structures starting at rx_packets and listing the same counters in the same order.
    const unsigned long *from = &d->rx_packets;
    u64 *to = &s.rx_packets;
    for (size_t i = 0; i < sizeof(net_device_stats) / sizeof(unsigned long); ++i)
        to[i] = from[i];
    return s;
}

netdev_tx_t dev_xmit(net_device *dev, sk_buff *skb) {
    if (!is_registered(dev))
        violation("transmit on a device that is not registered");
    skb->dev = dev;
    return dev->netdev_ops->ndo_start_xmit(skb, dev);
}

namespace internal {

void reset_netdev() {
    // Frees the memory directly, without calling ndo_stop or ndo_uninit, whatever state a test
    // left the device in.
    for (auto &r : devices)
        release_memory(r.dev);
    devices.clear();
    registered_order.clear();
    next_ifindex = 1;
}

void leftovers_netdev(leftover_list &out) {
    for (const auto &r : devices)
        out.push_back("network device " + name_of(r.dev) +
                      (r.registered ? " (registered)" : " (allocated)"));
}

void unregister_netdevice_locked(net_device *dev) {
    netdev_record *r = record_of(dev);
    if (!r || !r->registered) {
        violation("unregister of a device that is not registered");
        return;
    }
    const net_device_ops *ops = dev->netdev_ops;
    // ndo_stop runs before ndo_uninit, so a driver can quiesce the device before it tears down
    // what ndo_init set up.
    if (netif_running(dev) && ops && ops->ndo_stop)
        ops->ndo_stop(dev);
    clear_bit(__LINK_STATE_START, &dev->state);
    clear_bit(__LINK_STATE_PRESENT, &dev->state);
    if (ops && ops->ndo_uninit)
        ops->ndo_uninit(dev);
    // Has to be cleared before free_netdev below, which refuses a registered device.
    r->registered = false;
    registered_order.erase(std::find(registered_order.begin(), registered_order.end(), dev));
    note("unregister_netdevice " + name_of(dev));
    // Such a device is gone when this returns, so neither dev nor r may be used afterwards.
    if (dev->needs_free_netdev)
        free_netdev(dev);
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
                             void (*setup)(net_device *), unsigned int txqs, unsigned int rxqs) {
    if (fault("alloc") || fault("alloc_netdev_mqs"))
        return nullptr;
    internal::check_may_sleep("alloc_netdev_mqs", GFP_KERNEL);
    if (sizeof_priv < 0 || txqs < 1 || rxqs < 1 || !name || !setup ||
        strnlen(name, IFNAMSIZ) >= IFNAMSIZ) {
        violation("alloc_netdev_mqs with bad arguments");
        return nullptr;
    }
    // Everything lives in one block: the net_device, the private area, the transmit queues, then
    // the hardware address. If NETDEV_ALIGN is 32, for instance, 100 private bytes occupy 128, and
    // the queues start right after them.
    size_t priv = round_up(static_cast<size_t>(sizeof_priv), NETDEV_ALIGN);
    size_t queues_at = NETDEV_ALIGNED_SIZE + priv;
    size_t addr_at = queues_at + txqs * sizeof(netdev_queue);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding to 64.
    size_t size = round_up(addr_at + MAX_ADDR_LEN, 64);
    auto *dev = static_cast<net_device *>(std::aligned_alloc(64, size));
    if (!dev)
        return nullptr;
    std::memset(dev, 0, size);
    std::memcpy(dev->name, name, strnlen(name, IFNAMSIZ));
    dev->name_assign_type = name_assign_type;
    dev->_tx = reinterpret_cast<netdev_queue *>(reinterpret_cast<char *>(dev) + queues_at);
    dev->num_tx_queues = dev->real_num_tx_queues = txqs;
    for (unsigned int i = 0; i < txqs; ++i)
        dev->_tx[i].dev = dev;
    dev->dev_addr = reinterpret_cast<unsigned char *>(dev) + addr_at;
    // Points at the name array itself, so the name chosen at registration shows up here without
    // another update.
    dev->dev.name = dev->name;
    // Recorded before setup runs, so the core already knows the device if setup calls back into
    // it. The size is kept as requested, without the padding.
    devices.push_back({dev, false, static_cast<size_t>(sizeof_priv)});
    setup(dev);
    return dev;
}

void free_netdev(net_device *dev) {
    if (!dev)
        return;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const netdev_record &r) { return r.dev == dev; });
    if (it == devices.end()) {
        violation("free_netdev of a device the core does not know");
        return;
    }
    if (it->registered) {
        violation("free_netdev of a registered device " + name_of(dev));
        return;
    }
    // Drops the record before the memory, so devices never lists a freed device.
    devices.erase(it);
    release_memory(dev);
}

int register_netdevice(net_device *dev) {
    if (!internal::rtnl_held())
        violation("register_netdevice without the RTNL lock");
    netdev_record *r = record_of(dev);
    if (!r) {
        violation("register_netdevice of a device the core did not allocate");
        return -EINVAL;
    }
    if (r->registered) {
        violation("register_netdevice of a registered device");
        return -EEXIST;
    }
    // An injected failure strikes before the device is changed, so the caller gets it back
    // untouched.
    if (int err = fault("register_netdevice"))
        return err;
    // Naming comes before ndo_init, so the driver's callback already sees the final name.
    if (int err = choose_name(dev))
        return err;
    const net_device_ops *ops = dev->netdev_ops;
    if (ops && ops->ndo_init)
        if (int err = ops->ndo_init(dev))
            return err;
    switch (dev->pcpu_stat_type) {
    case NETDEV_PCPU_STAT_NONE:
        break;
    case NETDEV_PCPU_STAT_LSTATS:
        dev->lstats = static_cast<pcpu_lstats *>(alloc_percpu(sizeof(pcpu_lstats)));
        if (!dev->lstats) {
            // ndo_init has succeeded by now, so its work is undone before the failure is returned.
            if (ops && ops->ndo_uninit)
                ops->ndo_uninit(dev);
            return -ENOMEM;
        }
        break;
    default:
        violation("per-CPU statistics kind the core does not provide");
        return -EINVAL;
    }
    dev->ifindex = next_ifindex++;
    set_bit(__LINK_STATE_PRESENT, &dev->state);
    // Set together with the entry in registered_order; unregister_netdevice_locked counts on
    // finding the device there whenever this flag is true.
    r->registered = true;
    registered_order.push_back(dev);
    note("register_netdevice " + name_of(dev));
    return 0;
}

void unregister_netdevice(net_device *dev) {
    if (!internal::rtnl_held())
        violation("unregister_netdevice without the RTNL lock");
    internal::unregister_netdevice_locked(dev);
}

// For callers that do not hold the RTNL lock; one that does must use register_netdevice.
int register_netdev(net_device *dev) {
    rtnl_lock();
    int err = register_netdevice(dev);
    rtnl_unlock();
    return err;
}

void unregister_netdev(net_device *dev) {
    rtnl_lock();
    internal::unregister_netdevice_locked(dev);
    rtnl_unlock();
}

void netif_tx_wake_queue(netdev_queue *q) {
    clear_bit(__QUEUE_STATE_DRV_XOFF, &q->state);
}

void netif_carrier_on(net_device *dev) {
    // The bit means "no carrier", so a zeroed device starts with its carrier on. Only a real
    // change is noted; repeating the call leaves no trace.
    if (test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
        note("carrier on " + name_of(dev));
}

void netif_carrier_off(net_device *dev) {
    if (!test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
        note("carrier off " + name_of(dev));
}

void dev_lstats_read(net_device *dev, u64 *packets, u64 *bytes) {
    *packets = 0;
    *bytes = 0;
    // Both totals are already zero here, so the caller reads defined values even when there are no
    // counters.
    if (!dev->lstats) {
        violation("dev_lstats_read on a device without per-CPU counters");
        return;
    }
    for (int c = 0; c < cpu_count; ++c) {
        const auto *l = static_cast<const pcpu_lstats *>(per_cpu_ptr(dev->lstats, c));
        *packets += l->packets;
        *bytes += l->bytes;
    }
}

unsigned long dev_trans_start(net_device *dev) {
    unsigned long latest = 0;
    for (unsigned int i = 0; i < dev->num_tx_queues; ++i) {
        unsigned long t = dev->_tx[i].trans_start;
        // A zero means the queue has no start time and is skipped. time_after copes with a wrapped
        // counter: 5 counts as later than a value just below the maximum.
        if (t && (!latest || time_after(t, latest)))
            latest = t;
    }
    return latest;
}

void dev_addr_mod(net_device *dev, unsigned int offset, const void *addr, size_t len) {
    // Subtracting keeps offset + len from overflowing. Were MAX_ADDR_LEN 32, offset 30 would allow
    // a len of 2 but not 3.
    if (offset > MAX_ADDR_LEN || len > MAX_ADDR_LEN - offset) {
        violation("dev_addr_mod past the address storage");
        return;
    }
    // The cast is sound because dev_addr points into the writable block that alloc_netdev_mqs
    // allocated.
    std::memcpy(const_cast<unsigned char *>(dev->dev_addr) + offset, addr, len);
}
}
