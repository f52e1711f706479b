// Network namespaces: held for writing, the semaphore keeps namespaces from
// being created or torn down meanwhile.
#pragma once

#include "vorna/rwsem.h"

extern "C" {
extern struct rw_semaphore pernet_ops_rwsem;
}
