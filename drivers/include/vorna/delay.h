// Busy waits.
#pragma once

extern "C" {
// Waits xloops / 2^32 seconds.
void __const_udelay(unsigned long xloops);
}

// 2^32 / 10^6, rounded up: the xloops of one microsecond.
#define UDELAY_XLOOPS_PER_USEC 0x10c7ul

static inline void udelay(unsigned long usecs) {
    __const_udelay(usecs * UDELAY_XLOOPS_PER_USEC);
}

static inline void mdelay(unsigned long msecs) {
    while (msecs--)
        udelay(1000);
}
