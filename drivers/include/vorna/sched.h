// Voluntary yield points.
#pragma once

extern "C" {
// The core's yield point; returns nonzero when it ran something else.
int __SCT__cond_resched(void);
}

static inline int cond_resched(void) {
    return __SCT__cond_resched();
}
