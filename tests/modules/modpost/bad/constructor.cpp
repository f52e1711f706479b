// A global initialised at run time: a constructor in .init_array.
#include "vorna/module.h"

static int make_seed() {
    static volatile int seed = 3;
    return seed;
}
int seed_value = make_seed();

extern "C" {
static int bad_init(void) {
    return seed_value;
}
}
module_init(bad_init);
MODULE_LICENSE("GPL");
