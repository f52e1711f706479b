/*
 * Defines the active record pointer and counts scrub calls, leaving the record untouched.
 */
#include "boot/boot_params.h"
#include "tests/unit/loader/standins/standins.h"

static int scrubs;

int &scrub_calls() {
    return scrubs;
}

extern "C" {
boot_params *active_boot_params;
void scrub_boot_params(boot_params *) {
    scrubs++;
}
}
