// Module parameters: records in __param that the loader sets from the load
// arguments ("name=value ...") through the core's parameter operations.
// Include it through vorna/module.h, which supplies __this_module.
#pragma once

#include "vorna/compiler.h"
#include "vorna/types.h"

#define PARAM_SECTION "__param"

struct module;
struct kernel_param;

struct kernel_param_ops {
    u32 flags;
    u32 reserved;
    // 0 or a negative error; val is the text after '=' (null for a bare name).
    int (*set)(const char *val, const struct kernel_param *kp);
    // Writes the value as text (NUL-terminated, at most size bytes with the
    // NUL); returns its length or a negative error.
    int (*get)(char *buffer, size_t size, const struct kernel_param *kp);
    void (*free)(void *arg);
};
static_assert(sizeof(kernel_param_ops) == 32);
static_assert(__builtin_offsetof(kernel_param_ops, set) == 8);
static_assert(__builtin_offsetof(kernel_param_ops, get) == 16);

struct kernel_param {
    const char *name;
    struct module *mod;
    const struct kernel_param_ops *ops;
    // Permissions of its entry in the parameter directory; 0 hides it.
    u16 perm;
    s8 level;
    u8 flags;
    u32 reserved;
    void *arg;
};
static_assert(sizeof(kernel_param) == 40);
static_assert(__builtin_offsetof(kernel_param, ops) == 16);
static_assert(__builtin_offsetof(kernel_param, perm) == 24);
static_assert(__builtin_offsetof(kernel_param, arg) == 32);

extern "C" {
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_bool;
}

typedef int param_type_int;
typedef unsigned int param_type_uint;
typedef bool param_type_bool;

#define module_param(name, type, perm)                                                             \
    static_assert(__is_same(decltype(name), param_type_##type), "parameter type");                 \
    static const char __param_str_##name[] = #name;                                                \
    static const struct kernel_param __param_##name                                                \
        __attribute__((section(PARAM_SECTION), used, aligned(8))) = {                              \
            __param_str_##name, &__this_module, &param_ops_##type, (perm), -1, 0, 0, &name};       \
    __MODULE_INFO(parmtype, __PASTE(parmtype_, name), #name ":" #type)

#define MODULE_PARM_DESC(name, text) __MODULE_INFO(parm, __PASTE(parm_, name), #name ":" text)
