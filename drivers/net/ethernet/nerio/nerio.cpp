// Nerio: the module that carries the chip library for Nerio-family Ethernet
// controllers and exports its operations to board drivers. It registers
// nothing itself.
#include "nerio.h"

#include "vorna/etherdevice.h"
#include "vorna/module.h"

// Ties the chip library together as a module: it defines the operations table that
// __alloc_ei_netdev installs in each new device and exports the entry points to board drivers.
// ethdev_setup turns msg_enable into the message mask of each device.
int msg_enable;
// Readable but not writable in sysfs. nerio_msg_mask takes the value as a number of low bits, so 3
// gives mask 0x7.
module_param(msg_enable, int, 0444);
MODULE_PARM_DESC(msg_enable, "Debug message level (see vorna/netdevice.h for bitmap)");

const struct net_device_ops ei_netdev_ops = {
    .ndo_open = ei_open,
    .ndo_stop = ei_close,
    .ndo_start_xmit = ei_start_xmit,
    .ndo_set_rx_mode = ei_set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_tx_timeout = ei_tx_timeout,
    .ndo_get_stats = ei_get_stats,
    .ndo_poll_controller = ei_poll,
};

EXPORT_SYMBOL(__alloc_ei_netdev);
EXPORT_SYMBOL(NSNerio_init);
EXPORT_SYMBOL(ei_open);
EXPORT_SYMBOL(ei_close);
EXPORT_SYMBOL(ei_start_xmit);
EXPORT_SYMBOL(ei_tx_timeout);
EXPORT_SYMBOL(ei_interrupt);
EXPORT_SYMBOL(ei_poll);
EXPORT_SYMBOL(ei_set_multicast_list);
EXPORT_SYMBOL(ei_get_stats);
EXPORT_SYMBOL(ei_netdev_ops);

extern "C" {
static int nsnerio_module_init(void) {
    return 0;
}
// Empty, but without an exit function the module could not be unloaded.
static void nsnerio_module_exit(void) {}
}

module_init(nsnerio_module_init);
module_exit(nsnerio_module_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("National Semiconductor Nerio core driver");
