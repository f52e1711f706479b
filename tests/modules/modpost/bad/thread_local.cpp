// Thread-local data.
#include "vorna/module.h"

// The init function returns a zero-initialised thread-local, giving the object TLS data.
thread_local int per_thread;

extern "C" {
static int bad_init(void) {
    return per_thread;
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
