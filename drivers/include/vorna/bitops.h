// Atomic bit operations on words of unsigned long.
#pragma once

// A bit number picks a word by division and a bit in it by remainder, so nr 70 is bit 6 of
// addr[1]. The changing operations are sequentially consistent, while test_bit is a relaxed load
// that orders nothing around it.
#define BITS_PER_LONG 64

static inline void set_bit(unsigned int nr, volatile unsigned long *addr) {
    __atomic_fetch_or(&addr[nr / BITS_PER_LONG], 1ul << (nr % BITS_PER_LONG), __ATOMIC_SEQ_CST);
}
static inline void clear_bit(unsigned int nr, volatile unsigned long *addr) {
    __atomic_fetch_and(&addr[nr / BITS_PER_LONG], ~(1ul << (nr % BITS_PER_LONG)), __ATOMIC_SEQ_CST);
}
static inline bool test_bit(unsigned int nr, const volatile unsigned long *addr) {
    return (__atomic_load_n(&addr[nr / BITS_PER_LONG], __ATOMIC_RELAXED) >> (nr % BITS_PER_LONG)) &
           1;
}
// Returns the earlier value, so of several callers racing to set a clear bit exactly one gets
// false.
static inline bool test_and_set_bit(unsigned int nr, volatile unsigned long *addr) {
    unsigned long mask = 1ul << (nr % BITS_PER_LONG);
    return __atomic_fetch_or(&addr[nr / BITS_PER_LONG], mask, __ATOMIC_SEQ_CST) & mask;
}
static inline bool test_and_clear_bit(unsigned int nr, volatile unsigned long *addr) {
    unsigned long mask = 1ul << (nr % BITS_PER_LONG);
    return __atomic_fetch_and(&addr[nr / BITS_PER_LONG], ~mask, __ATOMIC_SEQ_CST) & mask;
}
