// Neither init nor licence.
#include "vorna/printk.h"

extern "C" void say(void) {
    pr_info("hello\n");
}
