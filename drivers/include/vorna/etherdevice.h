// Ethernet devices and addresses.
#pragma once

#include "vorna/netdevice.h"
#include "vorna/random.h"
#include "vorna/types.h"

enum {
    ETH_ALEN = 6,
    ETH_HLEN = 14,
    ETH_ZLEN = 60,
    ETH_DATA_LEN = 1500,
    ETH_FRAME_LEN = 1514,
};

enum : unsigned short {
    ARPHRD_ETHER = 1,
};

// The address record that ndo_set_mac_address receives.
struct link_sockaddr {
    u16 sa_family;
    u8 sa_data[14];
};
static_assert(sizeof(link_sockaddr) == 16);

extern "C" {
// Ethernet defaults: type, header length, MTU 1500 (68 to 1500), 6-byte
// addresses, broadcast address, queue length, broadcast and multicast flags.
void ether_setup(struct net_device *dev);
// Sets the frame's device and packet type, moves past the Ethernet header
// and returns the protocol field.
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
// ndo_set_mac_address for Ethernet: takes a link_sockaddr; -EBUSY while
// running without IFF_LIVE_ADDR_CHANGE, -EADDRNOTAVAIL for a bad address.
int eth_mac_addr(struct net_device *dev, void *p);
// ndo_validate_addr: -EADDRNOTAVAIL unless the address is a valid unicast.
int eth_validate_addr(struct net_device *dev);
}

static inline bool is_zero_ether_addr(const u8 *addr) {
    return (addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]) == 0;
}
static inline bool is_multicast_ether_addr(const u8 *addr) {
    return addr[0] & 0x01;
}
static inline bool is_broadcast_ether_addr(const u8 *addr) {
    return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}
static inline bool is_valid_ether_addr(const u8 *addr) {
    return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}

static inline void ether_addr_copy(u8 *dst, const u8 *src) {
    for (int i = 0; i < ETH_ALEN; ++i)
        dst[i] = src[i];
}

static inline void eth_hw_addr_set(struct net_device *dev, const u8 *addr) {
    dev_addr_mod(dev, 0, addr, ETH_ALEN);
}

// A random, locally administered unicast address.
static inline void eth_random_addr(u8 *addr) {
    get_random_bytes(addr, ETH_ALEN);
    addr[0] &= 0xfe;
    addr[0] |= 0x02;
}
