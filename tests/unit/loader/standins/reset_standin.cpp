// Resets every stand-in's state between tests.
#include "tests/unit/loader/standins/standins.h"

#include "boot/boot_params.h"

void standins_reset() {
    console_text().clear();
    random_script({});
    random_purposes().clear();
    boot_heap_fail(false);
    active_boot_params = nullptr;
}
