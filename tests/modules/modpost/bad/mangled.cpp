// An import declared without C linkage.
#include "vorna/module.h"

int helper(int x);

extern "C" {
static int bad_init(void) {
    return helper(1);
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
