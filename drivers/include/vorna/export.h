// Records of exported symbols and of symbol versions in a module file.
//
// A module lists what it exports in __ksymtab (one kernel_symbol each, names
// in __ksymtab_strings) and the version checksum of each export in
// __kcrctab; it lists the checksum of every symbol it imports in __versions.
// The loader links an import only when the exporter's checksum matches.
#pragma once

#include "vorna/types.h"

#define MODULE_NAME_LEN 56
#define MODVERSION_NAME_LEN 56

#define KSYMTAB_SECTION "__ksymtab"
#define KSYMTAB_STRINGS_SECTION "__ksymtab_strings"
#define KCRCTAB_SECTION "__kcrctab"
#define VERSIONS_SECTION "__versions"

struct kernel_symbol {
    const void *value;
    const char *name;
};
static_assert(sizeof(kernel_symbol) == 16);
static_assert(__builtin_offsetof(kernel_symbol, value) == 0);
static_assert(__builtin_offsetof(kernel_symbol, name) == 8);

// One checksum: in __versions for an import, in __kcrctab for an export.
struct modversion_info {
    u64 crc;
    char name[MODVERSION_NAME_LEN];
};
static_assert(sizeof(modversion_info) == 64);
static_assert(__builtin_offsetof(modversion_info, name) == 8);

// Exports a function or object of this module by its (C) name. The build's
// post-link step checks the name against the module's export list and
// writes its checksum.
#define EXPORT_SYMBOL(sym)                                                                         \
    static const char __kstrtab_##sym[]                                                            \
        __attribute__((section(KSYMTAB_STRINGS_SECTION), used, aligned(1))) = #sym;                \
    static const struct kernel_symbol __ksymtab_##sym                                              \
        __attribute__((section(KSYMTAB_SECTION), used, aligned(8))) = {(const void *)&sym,         \
                                                                       __kstrtab_##sym}
