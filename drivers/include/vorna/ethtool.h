// Device settings and information queried through the ethtool interface.
#pragma once

#include "vorna/types.h"

struct net_device;

// kernel_ethtool_ts_info.so_timestamping
enum : u32 {
    SOF_TIMESTAMPING_TX_HARDWARE = 1u << 0,
    SOF_TIMESTAMPING_TX_SOFTWARE = 1u << 1,
    SOF_TIMESTAMPING_RX_HARDWARE = 1u << 2,
    SOF_TIMESTAMPING_RX_SOFTWARE = 1u << 3,
    SOF_TIMESTAMPING_SOFTWARE = 1u << 4,
};

struct kernel_ethtool_ts_info {
    u32 cmd;
    u32 so_timestamping;
    // Hardware clock index, -1 for none.
    int phc_index;
    u32 reserved;
    u64 tx_types;
    u64 rx_filters;
};
static_assert(sizeof(kernel_ethtool_ts_info) == 32);

struct ethtool_ops {
    u32 (*get_msglevel)(struct net_device *dev);
    void (*set_msglevel)(struct net_device *dev, u32 value);
    u32 (*get_link)(struct net_device *dev);
    int (*get_ts_info)(struct net_device *dev, struct kernel_ethtool_ts_info *info);
};
static_assert(sizeof(ethtool_ops) == 32);
static_assert(__builtin_offsetof(ethtool_ops, get_ts_info) == 24);

extern "C" {
// Software time stamping only, no hardware clock.
int ethtool_op_get_ts_info(struct net_device *dev, struct kernel_ethtool_ts_info *info);
}
