// A module that exports functions and an object, for the loader tests of
// linking between modules and of debug call sites.
#include "vorna/module.h"
#include "vorna/netdevice.h"
#include "vorna/printk.h"

extern "C" {

int sample_counter;

int sample_double(int x) {
    return 2 * x;
}

int sample_debug(int x) {
    netdev_dbg(nullptr, "sample debug %d\n", x);
    return x;
}

static int sample_exporter_init(void) {
    pr_info("sample_exporter: loaded\n");
    return 0;
}

static void sample_exporter_exit(void) {
    pr_info("sample_exporter: counter %d\n", sample_counter);
}
}

EXPORT_SYMBOL(sample_counter);
EXPORT_SYMBOL(sample_double);
EXPORT_SYMBOL(sample_debug);

module_init(sample_exporter_init);
module_exit(sample_exporter_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Exports for the module loader tests");
