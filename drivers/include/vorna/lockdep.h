// Lock classes: a static key whose address names a class of locks.
#pragma once

#include "vorna/types.h"

struct lock_class_key {
    u64 reserved;
};
static_assert(sizeof(lock_class_key) == 8);
