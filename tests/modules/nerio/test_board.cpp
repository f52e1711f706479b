// The tests' own Nerio board driver: probe, reset, remote DMA, removal.
#include "nerio/test_board.h"

#include "drivers/net/ethernet/nerio/libnerio/registers.h"

#include "vorna/delay.h"
#include "vorna/errno.h"
#include "vorna/etherdevice.h"
#include "vorna/interrupt.h"
#include "vorna/io.h"
#include "vorna/ioport.h"

namespace {

// Drives one board by port I/O and plugs it into the library through the function pointers in
// ei_device. The probe claims the ports, allocates the device, installs the hooks, resets the chip
// and reads the PROM before it requests the interrupt and registers; removal undoes this in
// reverse. Both transfer directions start in remote_dma, and the bytes then pass through the data
// port.
constexpr unsigned long BOARD_PORTS = 0x20, DATA_PORT = 0x10, RESET_PORT = 0x1f;
// Page 0: remote-DMA start address; CR: remote read, remote write.
constexpr unsigned RSAR0 = 0x08, RSAR1 = 0x09;
constexpr unsigned char CR_RREAD = 0x0a, CR_RWRITE = 0x12, ISR_RESET = 0x80;
constexpr int RESET_POLLS = 100;
const char board_name[] = "nerio_test_board";

// Count and address go out as low and high bytes: 0x4c00 is 0x00 in RSAR0 and 0x4c in RSAR1. The
// command comes last because it starts the transfer with the values already loaded.
void remote_dma(struct net_device *dev, unsigned int addr, int count, unsigned char command) {
    unsigned long base = dev->base_addr;
    outb((unsigned char)count, base + NERIO_RBCR0);
    outb((unsigned char)(count >> 8), base + NERIO_RBCR1);
    outb((unsigned char)addr, base + RSAR0);
    outb((unsigned char)(addr >> 8), base + RSAR1);
    outb(command, base + NERIO_CR);
}

void remote_read(struct net_device *dev, unsigned int addr, unsigned char *buf, int count) {
    // board_block_input passes 0 for its second part when a frame does not wrap, and no DMA may be
    // started for that.
    if (count <= 0)
        return;
    remote_dma(dev, addr, count, CR_RREAD);
    insb(dev->base_addr + DATA_PORT, buf, (unsigned long)count);
    outb(ISR_RDC, dev->base_addr + NERIO_ISR);
}

void board_reset(struct net_device *dev) {
    unsigned long base = dev->base_addr;
    outb(0, base + RESET_PORT);
    // The wait is bounded: after 100 polls the reset carries on without the bit.
    for (int i = 0; i < RESET_POLLS && !(inb(base + NERIO_ISR) & ISR_RESET); i++)
        udelay(1);
    outb(ISR_RESET, base + NERIO_ISR);
    board_private(dev)->resets++;
}

// The page number is the high byte of the address, so page 0x4c is read from 0x4c00. The count is
// put together low byte first: 0x40 then 0x01 gives 0x140 on a host of either byte order.
void board_get_hdr(struct net_device *dev, struct enerio_pkt_hdr *hdr, int ring_page) {
    unsigned char raw[4];
    remote_read(dev, (unsigned int)ring_page << 8, raw, 4);
    hdr->status = raw[0];
    hdr->next = raw[1];
    hdr->count = (u16)(raw[2] | raw[3] << 8);
}

// A frame that runs past the end of the ring continues at its start.
void board_block_input(struct net_device *dev, int count, struct sk_buff *skb, int ring_offset) {
    const struct ei_device *ei = netdev_ei(dev);
    int end = ei->stop_page << 8;
    // With stop_page 0x80 the ring ends at 0x8000. A frame of 0x180 bytes at 0x7f00 gives first =
    // 0x100, and the other 0x80 bytes come from the start page.
    int first = ring_offset + count > end ? end - ring_offset : count;
    remote_read(dev, (unsigned int)ring_offset, skb->data, first);
    remote_read(dev, (unsigned int)ei->rx_start_page << 8, skb->data + first, count - first);
}

void board_block_output(struct net_device *dev, int count, const unsigned char *buf,
                        int start_page) {
    unsigned long base = dev->base_addr;
    remote_dma(dev, (unsigned int)start_page << 8, count, CR_RWRITE);
    outsb(base + DATA_PORT, buf, (unsigned long)count);
    // Waits for remote DMA done, again for at most 100 polls, before the bit is acknowledged.
    for (int i = 0; i < RESET_POLLS && !(inb(base + NERIO_ISR) & ISR_RDC); i++)
        udelay(1);
    outb(ISR_RDC, base + NERIO_ISR);
}

} // namespace

extern "C" {

int nerio_test_board_probe(unsigned long base, int irq, struct net_device **out) {
    if (!request_region(base, BOARD_PORTS, board_name))
        return -EBUSY;
    struct net_device *dev = __alloc_ei_netdev((int)sizeof(struct nerio_test_board_private));
    if (!dev) {
        release_region(base, BOARD_PORTS);
        return -ENOMEM;
    }
    struct ei_device *ei = netdev_ei(dev);
    dev->base_addr = base;
    dev->irq = irq;
    ei->name = board_name;
    ei->tx_start_page = BOARD_TX_START_PAGE;
    ei->rx_start_page = BOARD_RX_START_PAGE;
    ei->stop_page = BOARD_STOP_PAGE;
    ei->reset_nerio = board_reset;
    ei->get_nerio_hdr = board_get_hdr;
    ei->block_input = board_block_input;
    ei->block_output = board_block_output;

    unsigned long flags;
    // Reset, PROM read and chip set-up share the chip's registers, so they run as one locked
    // sequence with interrupts off.
    spin_lock_irqsave(&ei->page_lock, flags);
    board_reset(dev);
    remote_read(dev, 0, board_private(dev)->prom, BOARD_PROM_BYTES);
    eth_hw_addr_set(dev, board_private(dev)->prom);
    NSNerio_init(dev, 0);
    spin_unlock_irqrestore(&ei->page_lock, flags);

    int err = request_irq((unsigned int)irq, ei_interrupt, 0, board_name, dev);
    // If registration fails, the interrupt is freed here; the block below then undoes the device
    // and the ports for both kinds of failure.
    if (err == 0) {
        err = register_netdev(dev);
        if (err)
            free_irq((unsigned int)irq, dev);
    }
    if (err) {
        free_netdev(dev);
        release_region(base, BOARD_PORTS);
        return err;
    }
    *out = dev;
    return 0;
}

void nerio_test_board_remove(struct net_device *dev) {
    // Saved first, because dev is gone by the time the ports are released.
    unsigned long base = dev->base_addr;
    unregister_netdev(dev);
    free_irq((unsigned int)dev->irq, dev);
    free_netdev(dev);
    release_region(base, BOARD_PORTS);
}
}
