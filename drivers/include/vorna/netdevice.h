// Network devices: the device record, its operation table, statistics,
// transmit queues and the core's device services.
#pragma once

#include "vorna/bitops.h"
#include "vorna/compiler.h"
#include "vorna/device.h"
#include "vorna/dynamic_debug.h"
#include "vorna/jiffies.h"
#include "vorna/lockdep.h"
#include "vorna/percpu.h"
#include "vorna/types.h"

// Defines the record that a network driver and the core share, the callback table through which
// the core enters the driver, and small helpers over both. A driver allocates the record with its
// private area behind it, fills it in, partly through the setup function, and registers it. Run,
// carrier and queue-stop conditions are single bits in the state words, changed and tested with
// the atomic bit operations. Transmit counts can go to per-CPU counters that are summed only when
// read. The layout is fixed by asserts, so fields cannot be moved or resized freely.
struct sk_buff;
struct ethtool_ops;
struct rtnl_link_ops;
struct net_device;

enum {
    IFNAMSIZ = 16,
    MAX_ADDR_LEN = 32,
};

// net_device.flags
enum : unsigned int {
    IFF_UP = 0x1,
    IFF_BROADCAST = 0x2,
    IFF_DEBUG = 0x4,
    IFF_LOOPBACK = 0x8,
    IFF_POINTOPOINT = 0x10,
    IFF_RUNNING = 0x40,
    IFF_NOARP = 0x80,
    IFF_PROMISC = 0x100,
    IFF_ALLMULTI = 0x200,
    IFF_MULTICAST = 0x1000,
};

// net_device.priv_flags
enum : unsigned int {
    // Without this flag eth_mac_addr refuses with -EBUSY to change the address while the device
    // runs.
    IFF_LIVE_ADDR_CHANGE = 0x8000,
    IFF_TX_SKB_SHARING = 0x10000,
    IFF_NO_QUEUE = 0x80000,
};

typedef u64 netdev_features_t;

// These are bit positions, not masks; use the NETIF_F_ macros below to build a feature set.
// Positions 33 and 34 are why netdev_features_t has 64 bits.
enum netdev_feature_bits {
    NETIF_F_SG_BIT = 0,
    NETIF_F_HW_CSUM_BIT = 3,
    NETIF_F_HIGHDMA_BIT = 5,
    NETIF_F_FRAGLIST_BIT = 6,
    NETIF_F_TSO_BIT = 16,
    NETIF_F_TSO_ECN_BIT = 18,
    NETIF_F_TSO_MANGLEID_BIT = 19,
    NETIF_F_TSO6_BIT = 20,
    NETIF_F_GSO_GRE_BIT = 22,
    NETIF_F_GSO_GRE_CSUM_BIT = 23,
    NETIF_F_GSO_IPXIP4_BIT = 24,
    NETIF_F_GSO_IPXIP6_BIT = 25,
    NETIF_F_GSO_UDP_TUNNEL_BIT = 26,
    NETIF_F_GSO_UDP_TUNNEL_CSUM_BIT = 27,
    NETIF_F_GSO_SCTP_BIT = 30,
    NETIF_F_GSO_UDP_L4_BIT = 33,
    NETIF_F_GSO_FRAGLIST_BIT = 34,
};
// The cast comes before the shift because a 32-bit 1 cannot be shifted by 33 or 34.
// NETIF_F_GSO_UDP_L4 becomes 0x200000000.
#define __NETIF_F(name) ((netdev_features_t)1 << NETIF_F_##name##_BIT)
#define NETIF_F_SG __NETIF_F(SG)
#define NETIF_F_HW_CSUM __NETIF_F(HW_CSUM)
#define NETIF_F_HIGHDMA __NETIF_F(HIGHDMA)
#define NETIF_F_FRAGLIST __NETIF_F(FRAGLIST)
#define NETIF_F_TSO __NETIF_F(TSO)
#define NETIF_F_TSO_ECN __NETIF_F(TSO_ECN)
#define NETIF_F_TSO_MANGLEID __NETIF_F(TSO_MANGLEID)
#define NETIF_F_TSO6 __NETIF_F(TSO6)
#define NETIF_F_GSO_GRE __NETIF_F(GSO_GRE)
#define NETIF_F_GSO_GRE_CSUM __NETIF_F(GSO_GRE_CSUM)
#define NETIF_F_GSO_IPXIP4 __NETIF_F(GSO_IPXIP4)
#define NETIF_F_GSO_IPXIP6 __NETIF_F(GSO_IPXIP6)
#define NETIF_F_GSO_UDP_TUNNEL __NETIF_F(GSO_UDP_TUNNEL)
#define NETIF_F_GSO_UDP_TUNNEL_CSUM __NETIF_F(GSO_UDP_TUNNEL_CSUM)
#define NETIF_F_GSO_SCTP __NETIF_F(GSO_SCTP)
#define NETIF_F_GSO_UDP_L4 __NETIF_F(GSO_UDP_L4)
#define NETIF_F_GSO_FRAGLIST __NETIF_F(GSO_FRAGLIST)

// Bits of a driver's message mask (msg_enable).
enum netif_msg_bits {
    // Positions again: a message mask holds 1 << bit, so the link class is 1 << 2 = 4.
    NETIF_MSG_DRV_BIT = 0,
    NETIF_MSG_PROBE_BIT = 1,
    NETIF_MSG_LINK_BIT = 2,
    NETIF_MSG_TIMER_BIT = 3,
    NETIF_MSG_IFDOWN_BIT = 4,
    NETIF_MSG_IFUP_BIT = 5,
    NETIF_MSG_RX_ERR_BIT = 6,
    NETIF_MSG_TX_ERR_BIT = 7,
    NETIF_MSG_TX_QUEUED_BIT = 8,
    NETIF_MSG_INTR_BIT = 9,
    NETIF_MSG_TX_DONE_BIT = 10,
    NETIF_MSG_RX_STATUS_BIT = 11,
    NETIF_MSG_PKTDATA_BIT = 12,
    NETIF_MSG_HW_BIT = 13,
    NETIF_MSG_WOL_BIT = 14,
};

enum netdev_tx {
    NETDEV_TX_OK = 0x00,
    NETDEV_TX_BUSY = 0x10,
};
typedef enum netdev_tx netdev_tx_t;

// How the device's name was chosen (alloc_netdev_mqs).
enum : unsigned char {
    NET_NAME_UNKNOWN = 0,
    NET_NAME_ENUM = 1,
    NET_NAME_PREDICTABLE = 2,
    NET_NAME_USER = 3,
    NET_NAME_RENAMED = 4,
};

// How the device's address was chosen (addr_assign_type).
enum : unsigned char {
    NET_ADDR_PERM = 0,
    NET_ADDR_RANDOM = 1,
    NET_ADDR_STOLEN = 2,
    NET_ADDR_SET = 3,
};

// Which per-CPU counters the core provides for the device.
enum netdev_stat_type : unsigned char {
    NETDEV_PCPU_STAT_NONE = 0,
    NETDEV_PCPU_STAT_LSTATS = 1,
    NETDEV_PCPU_STAT_TSTATS = 2,
    NETDEV_PCPU_STAT_DSTATS = 3,
};

// Bits of net_device.state.
enum netdev_state_bits {
    __LINK_STATE_START = 0,
    __LINK_STATE_PRESENT = 1,
    // Stored as the absence of a carrier, so a state word of zero reads as carrier present;
    // netif_carrier_ok inverts it.
    __LINK_STATE_NOCARRIER = 2,
};

// Bits of netdev_queue.state.
enum netdev_queue_state_bits {
    // Set means the driver has stopped the queue, so a zeroed queue state counts as started.
    __QUEUE_STATE_DRV_XOFF = 0,
};

struct net_device_stats {
    unsigned long rx_packets;
    unsigned long tx_packets;
    unsigned long rx_bytes;
    unsigned long tx_bytes;
    unsigned long rx_errors;
    unsigned long tx_errors;
    unsigned long rx_dropped;
    unsigned long tx_dropped;
    unsigned long multicast;
    unsigned long collisions;
    unsigned long rx_length_errors;
    unsigned long rx_over_errors;
    unsigned long rx_crc_errors;
    unsigned long rx_frame_errors;
    unsigned long rx_fifo_errors;
    unsigned long rx_missed_errors;
    unsigned long tx_aborted_errors;
    unsigned long tx_carrier_errors;
    unsigned long tx_fifo_errors;
    unsigned long tx_heartbeat_errors;
    unsigned long tx_window_errors;
    unsigned long rx_compressed;
    unsigned long tx_compressed;
};
static_assert(sizeof(net_device_stats) == 23 * 8);
static_assert(__builtin_offsetof(net_device_stats, multicast) == 64);
static_assert(__builtin_offsetof(net_device_stats, tx_window_errors) == 160);

// The first 23 counters have the same order as net_device_stats, and rx_nohandler is added at the
// end. With 64-bit longs the two agree over the first 184 bytes; keep the orders equal when
// changing either.
struct rtnl_link_stats64 {
    u64 rx_packets;
    u64 tx_packets;
    u64 rx_bytes;
    u64 tx_bytes;
    u64 rx_errors;
    u64 tx_errors;
    u64 rx_dropped;
    u64 tx_dropped;
    u64 multicast;
    u64 collisions;
    u64 rx_length_errors;
    u64 rx_over_errors;
    u64 rx_crc_errors;
    u64 rx_frame_errors;
    u64 rx_fifo_errors;
    u64 rx_missed_errors;
    u64 tx_aborted_errors;
    u64 tx_carrier_errors;
    u64 tx_fifo_errors;
    u64 tx_heartbeat_errors;
    u64 tx_window_errors;
    u64 rx_compressed;
    u64 tx_compressed;
    u64 rx_nohandler;
};
static_assert(sizeof(rtnl_link_stats64) == 24 * 8);
static_assert(__builtin_offsetof(rtnl_link_stats64, tx_packets) == 8);
static_assert(__builtin_offsetof(rtnl_link_stats64, tx_bytes) == 24);

// Per-CPU transmit counters of a software device (NETDEV_PCPU_STAT_LSTATS).
// Each CPU updates only its own copy; readers sum the copies.
struct pcpu_lstats {
    u64 packets;
    u64 bytes;
};
static_assert(sizeof(pcpu_lstats) == 16);

// One pointer, two longs and five private longs make 64 bytes, which is the stride of the _tx
// array.
struct netdev_queue {
    struct net_device *dev;
    unsigned long state;
    // Tick of the last transmit start.
    unsigned long trans_start;
    unsigned long core_private[5];
};
static_assert(sizeof(netdev_queue) == 64);
static_assert(__builtin_offsetof(netdev_queue, state) == 8);
static_assert(__builtin_offsetof(netdev_queue, trans_start) == 16);

// One entry of the multicast list.
struct netdev_hw_addr {
    struct netdev_hw_addr *next;
    unsigned char addr[MAX_ADDR_LEN];
    unsigned char type;
    // Spells out the padding: 8 + 32 + 1 + 7 gives 48 bytes.
    u8 reserved[7];
};
static_assert(sizeof(netdev_hw_addr) == 48);

// The list is singly linked from head, and count is kept beside it, so both must change together.
// The walk below ends at whichever runs out first, the chain or the count.
struct netdev_hw_addr_list {
    struct netdev_hw_addr *head;
    int count;
    u32 reserved;
};
static_assert(sizeof(netdev_hw_addr_list) == 16);

struct rtnl_link_stats64;

// The position of each callback is part of the layout: slot 4, ndo_start_xmit, lies at 4 * 8 = 32,
// and slot 10, ndo_get_stats64, at 80. Inserting or reordering a member would make separately
// built code call the wrong function.
struct net_device_ops {
    int (*ndo_init)(struct net_device *dev);
    void (*ndo_uninit)(struct net_device *dev);
    int (*ndo_open)(struct net_device *dev);
    int (*ndo_stop)(struct net_device *dev);
    netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
    void (*ndo_set_rx_mode)(struct net_device *dev);
    int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
    int (*ndo_validate_addr)(struct net_device *dev);
    int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
    void (*ndo_tx_timeout)(struct net_device *dev, unsigned int txqueue);
    // Fills storage that the caller provides, whereas ndo_get_stats hands back a pointer to a
    // record that must stay valid after it returns.
    void (*ndo_get_stats64)(struct net_device *dev, struct rtnl_link_stats64 *storage);
    struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
    int (*ndo_change_carrier)(struct net_device *dev, bool new_carrier);
    void (*ndo_poll_controller)(struct net_device *dev);
};
static_assert(sizeof(net_device_ops) == 14 * 8);
static_assert(__builtin_offsetof(net_device_ops, ndo_start_xmit) == 32);
static_assert(__builtin_offsetof(net_device_ops, ndo_get_stats64) == 80);
static_assert(__builtin_offsetof(net_device_ops, ndo_poll_controller) == 104);

struct net_device {
    char name[IFNAMSIZ];
    // Holds the __LINK_STATE_ bits. Change it with the atomic helpers, since a plain
    // read-modify-write could lose a bit set meanwhile on another CPU.
    unsigned long state;
    unsigned int flags;
    unsigned int priv_flags;
    netdev_features_t features;
    netdev_features_t hw_features;
    netdev_features_t hw_enc_features;
    const struct net_device_ops *netdev_ops;
    const struct ethtool_ops *ethtool_ops;
    const struct rtnl_link_ops *rtnl_link_ops;
    unsigned int mtu;
    unsigned int min_mtu;
    // 0: no upper bound.
    unsigned int max_mtu;
    unsigned short type;
    unsigned short hard_header_len;
    unsigned char min_header_len;
    unsigned char addr_len;
    unsigned char addr_assign_type;
    unsigned char name_assign_type;
    // Takes a netdev_stat_type value; NETDEV_PCPU_STAT_LSTATS is the one that goes with lstats and
    // dev_lstats_add.
    unsigned char pcpu_stat_type;
    // The core frees the device when it unregisters it.
    bool needs_free_netdev;
    // Transmit without the queue lock.
    bool lltx;
    // Fills byte 103, so that tx_queue_len starts at 104 as asserted below.
    u8 reserved0;
    unsigned int tx_queue_len;
    int watchdog_timeo;
    // Written only through dev_addr_mod; addr_len bytes.
    const unsigned char *dev_addr;
    unsigned char broadcast[MAX_ADDR_LEN];
    unsigned long base_addr;
    int irq;
    int ifindex;
    struct netdev_hw_addr_list mc;
    struct net_device_stats stats;
    // A per-CPU pointer, not an ordinary address: go through this_cpu_ptr, as dev_lstats_add does,
    // before touching the counters.
    struct pcpu_lstats __percpu *lstats;
    struct lock_class_key *qdisc_tx_busylock;
    // An array indexed by queue number; a device from alloc_netdev asks for one transmit queue, so
    // only index 0 may be used there.
    struct netdev_queue *_tx;
    unsigned int num_tx_queues;
    unsigned int real_num_tx_queues;
    // The device record is embedded, not pointed to, so container_of can lead from it back to the
    // net_device.
    struct device dev;
    unsigned long core_private[16];
};
static_assert(__builtin_offsetof(net_device, state) == 16);
static_assert(__builtin_offsetof(net_device, flags) == 24);
static_assert(__builtin_offsetof(net_device, priv_flags) == 28);
static_assert(__builtin_offsetof(net_device, features) == 32);
static_assert(__builtin_offsetof(net_device, hw_features) == 40);
static_assert(__builtin_offsetof(net_device, hw_enc_features) == 48);
static_assert(__builtin_offsetof(net_device, netdev_ops) == 56);
static_assert(__builtin_offsetof(net_device, ethtool_ops) == 64);
static_assert(__builtin_offsetof(net_device, rtnl_link_ops) == 72);
static_assert(__builtin_offsetof(net_device, mtu) == 80);
static_assert(__builtin_offsetof(net_device, type) == 92);
static_assert(__builtin_offsetof(net_device, min_header_len) == 96);
static_assert(__builtin_offsetof(net_device, pcpu_stat_type) == 100);
static_assert(__builtin_offsetof(net_device, needs_free_netdev) == 101);
static_assert(__builtin_offsetof(net_device, lltx) == 102);
static_assert(__builtin_offsetof(net_device, tx_queue_len) == 104);
static_assert(__builtin_offsetof(net_device, watchdog_timeo) == 108);
static_assert(__builtin_offsetof(net_device, dev_addr) == 112);
static_assert(__builtin_offsetof(net_device, broadcast) == 120);
static_assert(__builtin_offsetof(net_device, base_addr) == 152);
static_assert(__builtin_offsetof(net_device, irq) == 160);
static_assert(__builtin_offsetof(net_device, mc) == 168);
static_assert(__builtin_offsetof(net_device, stats) == 184);
static_assert(__builtin_offsetof(net_device, lstats) == 368);
static_assert(__builtin_offsetof(net_device, qdisc_tx_busylock) == 376);
static_assert(__builtin_offsetof(net_device, _tx) == 384);
static_assert(__builtin_offsetof(net_device, dev) == 400);
// The embedded device starts at 400 and takes 64 bytes, and the 16 private longs add 128: 592 in
// all.
static_assert(sizeof(net_device) == 592);

// The private area follows the record at this alignment.
#define NETDEV_ALIGN 32
// Rounds the record size up to a multiple of 32: (592 + 31) & ~31 = 608, so 16 bytes of padding
// precede the private area.
#define NETDEV_ALIGNED_SIZE ((sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1ul))

// Pure address arithmetic, with no check that a private area exists. It is valid only for a device
// allocated with a large enough sizeof_priv, and the result is writable even through a const
// device.
static inline void *netdev_priv(const struct net_device *dev) {
    return (char *)dev + NETDEV_ALIGNED_SIZE;
}

// The index is not checked; it must be below the number of queues the device was allocated with.
static inline struct netdev_queue *netdev_get_tx_queue(const struct net_device *dev,
                                                       unsigned int index) {
    return &dev->_tx[index];
}

// A relaxed snapshot: the device may start or stop right after the test, so the answer alone
// protects nothing.
static inline bool netif_running(const struct net_device *dev) {
    return test_bit(__LINK_STATE_START, &dev->state);
}
static inline bool netif_carrier_ok(const struct net_device *dev) {
    return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}

// Only clears the stop bit, without any further call into the core; waking a queue goes through
// netif_tx_wake_queue instead.
static inline void netif_tx_start_queue(struct netdev_queue *q) {
    clear_bit(__QUEUE_STATE_DRV_XOFF, &q->state);
}
// Sets the bit and returns at once; it does not wait for a transmit already in progress on another
// CPU.
static inline void netif_tx_stop_queue(struct netdev_queue *q) {
    set_bit(__QUEUE_STATE_DRV_XOFF, &q->state);
}
static inline bool netif_tx_queue_stopped(const struct netdev_queue *q) {
    return test_bit(__QUEUE_STATE_DRV_XOFF, &q->state);
}
// This and the other helpers that take a device act on queue 0 alone. A driver with several queues
// must handle each through the netif_tx_ forms.
static inline void netif_start_queue(struct net_device *dev) {
    netif_tx_start_queue(netdev_get_tx_queue(dev, 0));
}
static inline void netif_stop_queue(struct net_device *dev) {
    netif_tx_stop_queue(netdev_get_tx_queue(dev, 0));
}
static inline bool netif_queue_stopped(const struct net_device *dev) {
    return netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0));
}

// Records a transmit start on the queue when the tick has moved on.
static inline void txq_trans_cond_update(struct netdev_queue *q) {
    // jiffies is volatile, so one read is kept for both the comparison and the store; a second
    // read could already be a later tick.
    unsigned long now = jiffies;
    // Skipping the store within the same tick keeps a busy sender from dirtying the queue's cache
    // line for every frame.
    if (q->trans_start != now)
        q->trans_start = now;
}

// Despite the parameter's name, pdev is a struct device pointer, for a platform device &pdev->dev.
// The macro merely stores it and takes no reference.
#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))

static inline int netdev_mc_count(const struct net_device *dev) {
    return dev->mc.count;
}
// Tests the count, not head, in agreement with the limit used by the walk below.
static inline bool netdev_mc_empty(const struct net_device *dev) {
    return dev->mc.count == 0;
}
// Walks at most mc.count entries of the list.
#define netdev_for_each_mc_addr(ha, dev)                                                           \
    for (int __mc_i = 0; __mc_i == 0; __mc_i = 1)                                                  \
        for ((ha) = (dev)->mc.head; (ha) && __mc_i < (dev)->mc.count; (ha) = (ha)->next, ++__mc_i)

// Adds one frame of len bytes to this CPU's transmit counters.
static inline void dev_lstats_add(struct net_device *dev, unsigned int len) {
    // The caller must stay on this CPU until both stores are done, and nothing may interrupt it to
    // update the same copy, because the additions are not atomic.
    struct pcpu_lstats *lstats = this_cpu_ptr(dev->lstats);
    // The old value can be read plainly since no other CPU writes this copy. WRITE_ONCE stores
    // each counter whole for readers elsewhere, but the two stores are separate, so a reader may
    // see a frame's bytes before its packet.
    WRITE_ONCE(lstats->bytes, lstats->bytes + len);
    WRITE_ONCE(lstats->packets, lstats->packets + 1);
}

extern "C" {
// A device with sizeof_priv private bytes, named by the pattern name (a %d
// is replaced by the lowest free number at registration), set up by setup;
// null when memory runs out.
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
                                    unsigned char name_assign_type,
                                    void (*setup)(struct net_device *), unsigned int txqs,
                                    unsigned int rxqs);
// Not for a device with needs_free_netdev once it is unregistered: the core has then taken over
// the freeing, and a second free would corrupt memory.
void free_netdev(struct net_device *dev);
// With the RTNL lock held.
int register_netdevice(struct net_device *dev);
// Code that already holds the RTNL lock must use this form; unregister_netdev takes the lock
// itself and would deadlock.
void unregister_netdevice(struct net_device *dev);
// Take the RTNL lock themselves.
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);

void netif_tx_wake_queue(struct netdev_queue *dev_queue);
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
// Hands a received frame to the network stack.
int netif_rx(struct sk_buff *skb);
// The sums of the per-CPU counters of a NETDEV_PCPU_STAT_LSTATS device.
void dev_lstats_read(struct net_device *dev, u64 *packets, u64 *bytes);
// Tick of the latest transmit start on any of the device's queues.
unsigned long dev_trans_start(struct net_device *dev);
// Replaces len bytes starting at offset within the address; eth_hw_addr_set passes 0 and 6 to
// replace a whole Ethernet address. dev_addr points to const bytes so that direct writes do not
// compile.
void dev_addr_mod(struct net_device *dev, unsigned int offset, const void *addr, size_t len);

// Messages prefixed with the driver and device names.
void netdev_err(const struct net_device *dev, const char *format, ...) __printf(2, 3);
void netdev_warn(const struct net_device *dev, const char *format, ...) __printf(2, 3);
void netdev_notice(const struct net_device *dev, const char *format, ...) __printf(2, 3);
void netdev_info(const struct net_device *dev, const char *format, ...) __printf(2, 3);
}

static inline struct net_device *alloc_netdev(int sizeof_priv, const char *name,
                                              unsigned char name_assign_type,
                                              void (*setup)(struct net_device *)) {
    // One transmit and one receive queue, which suits the helpers that act on queue 0. A null
    // result is passed on, so the caller must check it.
    return alloc_netdev_mqs(sizeof_priv, name, name_assign_type, setup, 1, 1);
}

// Unlike netif_start_queue, which clears the bit inline, this goes through the core's wake call.
static inline void netif_wake_queue(struct net_device *dev) {
    netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}
