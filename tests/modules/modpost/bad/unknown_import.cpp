// An import the kernel core does not export.
#include "vorna/module.h"

extern "C" {
void frobnicate(void);
static int bad_init(void) {
    frobnicate();
    return 0;
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
