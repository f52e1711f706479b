// Ethernet helpers of the core and the time-stamping information default.
#include "fake_internal.h"

#include "vorna/etherdevice.h"
#include "vorna/ethtool.h"
#include "vorna/skbuff.h"

#include <cstring>

extern "C" {

// Gives a device its Ethernet defaults and supplies the address, frame and time-stamp helpers that
// drivers plug in. A driver that wants other limits or flags must set them after this call,
// because most fields are overwritten here; priv_flags just gains a bit.
void ether_setup(net_device *dev) {
    dev->type = ARPHRD_ETHER;
    dev->hard_header_len = ETH_HLEN;
    dev->min_header_len = ETH_HLEN;
    dev->mtu = ETH_DATA_LEN;
    dev->min_mtu = 68;
    dev->max_mtu = ETH_DATA_LEN;
    dev->addr_len = ETH_ALEN;
    dev->tx_queue_len = 1000;
    dev->flags = IFF_BROADCAST | IFF_MULTICAST;
    dev->priv_flags |= IFF_TX_SKB_SHARING;
    std::memset(dev->broadcast, 0xff, ETH_ALEN);
}

// Takes off the 14-byte header, so a 60-byte frame leaves with len 46. The addresses and the type
// must be read before data moves on.
__be16 eth_type_trans(sk_buff *skb, net_device *dev) {
    skb->dev = dev;
    if (skb->len < ETH_HLEN)
        fake::internal::fatal("eth_type_trans on a frame shorter than its header");
    const u8 *dest = skb->data;
    if (is_multicast_ether_addr(dest))
        skb->pkt_type = is_broadcast_ether_addr(dest) ? PACKET_BROADCAST : PACKET_MULTICAST;
    else if (std::memcmp(dest, dev->dev_addr, ETH_ALEN) != 0)
        skb->pkt_type = PACKET_OTHERHOST;
    else
        skb->pkt_type = PACKET_HOST;
    __be16 proto;
    // The type follows two 6-byte addresses; it is copied bytewise as it may be unaligned, and
    // stays in network order.
    std::memcpy(&proto, skb->data + 12, sizeof proto);
    skb->data += ETH_HLEN;
    skb->len -= ETH_HLEN;
    skb->protocol = proto;
    return proto;
}

// Both checks come before the write, so a refused address changes nothing.
int eth_mac_addr(net_device *dev, void *p) {
    const auto *sa = static_cast<const link_sockaddr *>(p);
    if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
        return -EBUSY;
    if (!is_valid_ether_addr(sa->sa_data))
        return -EADDRNOTAVAIL;
    dev_addr_mod(dev, 0, sa->sa_data, ETH_ALEN);
    return 0;
}

int eth_validate_addr(net_device *dev) {
    return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

int ethtool_op_get_ts_info(net_device *, kernel_ethtool_ts_info *info) {
    info->so_timestamping =
        SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    info->phc_index = -1;
    return 0;
}
}
