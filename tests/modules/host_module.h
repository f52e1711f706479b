// For driver sources built into a host test: the module record that the
// module build would write, and the linker-made bounds of the parameter
// and debug call-site tables.
#pragma once

#include "vorna/dynamic_debug.h"
#include "vorna/module.h"

#define HOST_MODULE_RECORD(modname)                                                                \
    extern "C" {                                                                                   \
    struct module __this_module = {sizeof(struct module), 0, modname, nullptr, nullptr, {}};       \
    }

extern "C" {
extern const struct kernel_param __start___param[], __stop___param[];
}
