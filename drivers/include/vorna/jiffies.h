// The tick counter.
#pragma once

extern "C" {
extern volatile unsigned long jiffies;
}

// True when tick a lies after tick b, across a wrap of the counter.
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
