// The module record, module-information strings and the init/exit entries.
#pragma once

#include "vorna/compiler.h"
#include "vorna/export.h"
#include "vorna/moduleparam.h"
#include "vorna/types.h"

#define MODULE_RECORD_SECTION ".module_record"
#define MODINFO_SECTION ".modinfo"

// One per module, written by the build's post-link step. The loader checks
// record_size and name, runs init at load and exit at unload; the core keeps
// its own bookkeeping in core_private.
struct module {
    u32 record_size;
    u32 reserved;
    char name[MODULE_NAME_LEN];
    int (*init)(void);
    void (*exit)(void);
    unsigned long core_private[8];
};
static_assert(sizeof(module) == 144);
static_assert(__builtin_offsetof(module, name) == 8);
static_assert(__builtin_offsetof(module, init) == 64);
static_assert(__builtin_offsetof(module, exit) == 72);
static_assert(__builtin_offsetof(module, core_private) == 80);

extern "C" struct module __this_module;
#define THIS_MODULE (&__this_module)

// "key=value" strings in .modinfo.
#define __MODULE_INFO(tag, id, info)                                                               \
    static const char __UNIQUE_ID(id)[]                                                            \
        __attribute__((section(MODINFO_SECTION), used, aligned(1))) = #tag "=" info
#define MODULE_INFO(tag, info) __MODULE_INFO(tag, tag, info)
#define MODULE_LICENSE(text) MODULE_INFO(license, text)
#define MODULE_DESCRIPTION(text) MODULE_INFO(description, text)
#define MODULE_AUTHOR(text) MODULE_INFO(author, text)
#define MODULE_ALIAS(text) MODULE_INFO(alias, text)

// The loader enters a module through init_module and cleanup_module; these
// make them other names of the module's own functions, which must have C
// language linkage (extern "C", static or not).
#define module_init(fn)                                                                            \
    static_assert(__is_same(decltype(fn), int(void)), "init takes nothing, returns int");          \
    extern "C" int init_module(void) __attribute__((alias(#fn)))
#define module_exit(fn)                                                                            \
    static_assert(__is_same(decltype(fn), void(void)), "exit takes and returns nothing");          \
    extern "C" void cleanup_module(void) __attribute__((alias(#fn)))
