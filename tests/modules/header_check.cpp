// Compiled with the module flags only: every service header and the inline
// helpers and macros that modules use, so that a header that no longer
// builds as module code fails the build before a module needs it.
#include "vorna/bitops.h"
#include "vorna/bitrev.h"
#include "vorna/compiler.h"
#include "vorna/crc32.h"
#include "vorna/delay.h"
#include "vorna/device.h"
#include "vorna/dynamic_debug.h"
#include "vorna/errno.h"
#include "vorna/etherdevice.h"
#include "vorna/ethtool.h"
#include "vorna/export.h"
#include "vorna/gfp.h"
#include "vorna/interrupt.h"
#include "vorna/io.h"
#include "vorna/ioport.h"
#include "vorna/jiffies.h"
#include "vorna/leds.h"
#include "vorna/lockdep.h"
#include "vorna/module.h"
#include "vorna/module_signature.h"
#include "vorna/moduleparam.h"
#include "vorna/net_namespace.h"
#include "vorna/netdevice.h"
#include "vorna/percpu.h"
#include "vorna/platform_device.h"
#include "vorna/printk.h"
#include "vorna/property.h"
#include "vorna/random.h"
#include "vorna/regmap.h"
#include "vorna/rtnetlink.h"
#include "vorna/rwsem.h"
#include "vorna/sched.h"
#include "vorna/skbuff.h"
#include "vorna/spinlock.h"
#include "vorna/string.h"
#include "vorna/types.h"

extern "C" {

int check_netdev(struct net_device *dev, spinlock_t *lock) {
    unsigned long flags;
    spin_lock_irqsave(lock, flags);
    int n = 0;
    struct netdev_hw_addr *ha;
    netdev_for_each_mc_addr(ha, dev) n += ha->addr[0];
    spin_unlock_irqrestore(lock, flags);
    netif_stop_queue(dev);
    netif_wake_queue(dev);
    txq_trans_cond_update(netdev_get_tx_queue(dev, 0));
    netdev_dbg(dev, "n=%d\n", n);
    return n + (int)bitrev32(crc32_le(~0u, dev->dev_addr, ETH_ALEN)) + netif_running(dev);
}

void check_io(unsigned long base, struct sk_buff *skb) {
    outb(inb(base), base + 1);
    insw(base, skb_put(skb, 4), 2);
    mdelay(1);
    udelay(5);
    if (time_after(jiffies, 10ul))
        cond_resched();
    copy_bytes(skb->data, skb->data + 1, 2);
}
}
