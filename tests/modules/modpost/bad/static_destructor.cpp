// A local static with a destructor: registered through __cxa_atexit.
#include "vorna/module.h"

struct holder {
    int value;
    ~holder() { value = 0; }
};

extern "C" {
static int bad_init(void) {
    static holder h;
    return h.value;
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
