// Read-write semaphores (sleeping locks); modules take the core's.
#pragma once

#include "vorna/types.h"

// Owned by the core's semaphore operations; modules pass its address.
struct rw_semaphore {
    long count;
    unsigned long owner;
    unsigned long core_private[6];
};
static_assert(sizeof(rw_semaphore) == 64);

extern "C" {
void down_write(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
}
