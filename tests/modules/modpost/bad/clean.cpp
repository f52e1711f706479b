// A module object that keeps every rule.
#include "vorna/module.h"
#include "vorna/printk.h"

extern "C" {
static int clean_init(void) {
    pr_info("clean\n");
    return 0;
}
}
module_init(clean_init);
MODULE_LICENSE("GPL");
