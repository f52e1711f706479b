// Debug messages that are compiled in and stay silent until enabled at run
// time. Each call site has a descriptor in __dyndbg; the core finds a
// module's descriptors there and sets DYNDBG_PRINT on those that a query
// (module, function, file, line or format) selects.
#pragma once

#include "vorna/compiler.h"
#include "vorna/types.h"

#define DYNDBG_SECTION "__dyndbg"

enum { DYNDBG_PRINT = 1u << 0 };

struct _ddebug {
    const char *modname;
    const char *function;
    const char *filename;
    const char *format;
    u32 lineno;
    u32 flags;
};
static_assert(sizeof(_ddebug) == 40);
static_assert(__builtin_offsetof(_ddebug, lineno) == 32);
static_assert(__builtin_offsetof(_ddebug, flags) == 36);

struct net_device;

extern "C" {
void __dynamic_netdev_dbg(struct _ddebug *descriptor, const struct net_device *dev, const char *fmt,
                          ...) __printf(3, 4);
}

// VORNA_MODNAME, the module's name, is defined by the module build.
#define DEFINE_DYNAMIC_DEBUG_METADATA(name, fmt)                                                   \
    static struct _ddebug name __attribute__((section(DYNDBG_SECTION), used, aligned(8))) = {      \
        VORNA_MODNAME, __func__, __FILE__, fmt, __LINE__, 0}

#define netdev_dbg(dev, fmt, ...)                                                                  \
    do {                                                                                           \
        DEFINE_DYNAMIC_DEBUG_METADATA(__dyndbg_site, fmt);                                         \
        if (unlikely(READ_ONCE(__dyndbg_site.flags) & DYNDBG_PRINT))                               \
            __dynamic_netdev_dbg(&__dyndbg_site, dev, fmt, ##__VA_ARGS__);                         \
    } while (0)
