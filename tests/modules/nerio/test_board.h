// A small board driver of the tests' own for the Nerio library: the chip's
// registers at the board's base port, its 16 KiB of buffer memory (pages
// 0x40-0x7f) moved by remote DMA through the data port at base + 0x10, a
// reset port at base + 0x1f and the station address in the first bytes of
// an address PROM read by remote DMA from address 0.
#pragma once

#include "drivers/net/ethernet/nerio/nerio.h"

enum : unsigned char {
    BOARD_TX_START_PAGE = 0x40,
    BOARD_RX_START_PAGE = 0x4c, // after the two 6-page transmit buffers
    BOARD_STOP_PAGE = 0x80,
    BOARD_PROM_BYTES = 32,
};

// The board's own record, which it asks the library to allocate behind the
// ei_device record in the device's private area.
struct nerio_test_board_private {
    unsigned int resets;                  // board resets since the probe
    unsigned char prom[BOARD_PROM_BYTES]; // the address PROM as the probe read it
};

static inline struct nerio_test_board_private *board_private(const struct net_device *dev) {
    return (struct nerio_test_board_private *)(netdev_ei(dev) + 1);
}

extern "C" {
// Sets up, resets and registers one board's device; 0 or a negative errno,
// with nothing left held on failure.
int nerio_test_board_probe(unsigned long base, int irq, struct net_device **out);
void nerio_test_board_remove(struct net_device *dev);
}
