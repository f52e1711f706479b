// Exports a symbol its export list does not name, and not the one it does.
#include "vorna/module.h"

extern "C" {
int extra_fn(void) {
    return 1;
}
static int bad_init(void) {
    return 0;
}
}
EXPORT_SYMBOL(extra_fn);
module_init(bad_init);
MODULE_LICENSE("GPL");
