// The Nerio register set: sixteen byte registers at base_addr + 0x00..0x0f;
// bits 7-6 of CR select the page that offsets 0x01..0x0f address.
#pragma once

enum : unsigned int {
    NERIO_CR = 0x00,
    // Page 0, written.
    NERIO_PSTART = 0x01,
    NERIO_PSTOP = 0x02,
    NERIO_BNRY = 0x03,
    NERIO_TPSR = 0x04,
    NERIO_TBCR0 = 0x05,
    NERIO_TBCR1 = 0x06,
    NERIO_ISR = 0x07,
    NERIO_RBCR0 = 0x0a,
    NERIO_RBCR1 = 0x0b,
    NERIO_RCR = 0x0c,
    NERIO_TCR = 0x0d,
    NERIO_DCR = 0x0e,
    NERIO_IMR = 0x0f,
    // Page 0, read.
    NERIO_TSR = 0x04,
    NERIO_CNTR0 = 0x0d, // frame-alignment errors
    NERIO_CNTR1 = 0x0e, // CRC errors
    NERIO_CNTR2 = 0x0f, // missed frames
    // Page 1.
    NERIO_PAR0 = 0x01,
    NERIO_CURR = 0x07,
    NERIO_MAR0 = 0x08,
};

// Command register values.
enum : unsigned char {
    CR_STOP = 0x21,     // page 0, stopped, no remote DMA
    CR_START = 0x22,    // page 0, started, no remote DMA
    CR_TRANSMIT = 0x26, // started, transmit
    CR_PAGE0 = 0x20,    // page 0, start/stop unchanged
    CR_PAGE1 = 0x60,
    CR_PAGE1_STOP = 0x61,
    // Read back: the transmitter is busy.
    CR_TXP = 0x04,
};

// Interrupt status and mask bits.
enum : unsigned char {
    ISR_RX = 0x01,
    ISR_TX = 0x02,
    ISR_RX_ERR = 0x04,
    ISR_TX_ERR = 0x08,
    ISR_OVERRUN = 0x10,
    ISR_COUNTERS = 0x20,
    ISR_RDC = 0x40,
    ISR_ALL = 0x3f,
    // Written to ISR: every status bit acknowledged, the reset bit 0x80
    // included.
    ISR_ACK_EVERY = 0xff,
    // Written to IMR: no interrupt enabled.
    IMR_NONE = 0x00,
};

// Transmit status bits.
enum : unsigned char {
    TSR_PTX = 0x01,
    TSR_COL = 0x04,
    TSR_ABT = 0x08,
    TSR_CRS = 0x10,
    TSR_FU = 0x20,
    TSR_CDH = 0x40,
    TSR_OWC = 0x80,
};

// Receive status, the status byte of a ring header.
enum : unsigned char {
    RSR_INTACT = 0x01, // in the low nibble
    RSR_FIFO_OVERRUN = 0x08,
    RSR_MULTICAST = 0x20,
};

enum : unsigned char {
    RCR_MONITOR = 0x20,
    RCR_BROADCAST = 0x04,
    RCR_MULTICAST = 0x0c,   // broadcast and multicast
    RCR_PROMISCUOUS = 0x1c, // broadcast, multicast and every frame
    TCR_LOOPBACK = 0x02,
    TCR_NORMAL = 0x00,
    DCR_BASE = 0x48,
    DCR_WORD = 0x01,
    DCR_BIG_ENDIAN = 0x02,
};

// Buffer memory is counted in 256-byte pages; the transmit area holds two
// buffers of TX_PAGES pages each.
enum : int {
    NERIO_PAGE_SIZE = 256,
    TX_PAGES = 6,
    TX_BUFFER_BYTES = TX_PAGES * NERIO_PAGE_SIZE,
};
