// A module that links against sample_exporter's exports.
#include "vorna/errno.h"
#include "vorna/module.h"
#include "vorna/printk.h"

extern "C" {
// Checks at load that a call into sample_exporter gives the right result, then counts itself in
// that module's sample_counter until it is unloaded.
extern int sample_counter;
int sample_double(int x);

static int sample_importer_init(void) {
    if (sample_double(21) != 42)
        return -EINVAL;
    // Comes after the check, so a refused load leaves the counter unchanged.
    sample_counter += 1;
    pr_info("sample_importer: counter %d\n", sample_counter);
    return 0;
}

static void sample_importer_exit(void) {
    sample_counter -= 1;
}
}

module_init(sample_importer_init);
module_exit(sample_importer_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Imports from sample_exporter for the module loader tests");
