// Spin locks. The lock word belongs to the core's lock operations; modules
// only initialise it and pass its address.
#pragma once

#include "vorna/types.h"

struct raw_spinlock {
    u32 val;
};
typedef struct raw_spinlock raw_spinlock_t;

struct spinlock {
    struct raw_spinlock rlock;
};
typedef struct spinlock spinlock_t;
static_assert(sizeof(spinlock_t) == 4);

extern "C" {
void _raw_spin_lock(raw_spinlock_t *lock);
void _raw_spin_unlock(raw_spinlock_t *lock);
// Disables local interrupts and returns the earlier interrupt state.
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);
}

static inline void spin_lock_init(spinlock_t *lock) {
    lock->rlock.val = 0;
}
static inline void spin_lock(spinlock_t *lock) {
    _raw_spin_lock(&lock->rlock);
}
static inline void spin_unlock(spinlock_t *lock) {
    _raw_spin_unlock(&lock->rlock);
}
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
    _raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
