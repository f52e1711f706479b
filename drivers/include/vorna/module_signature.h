// An appended module signature: the module file, then the signature bytes,
// then this trailer, then the marker text (without its NUL). The loader
// takes the three off before it reads the module.
#pragma once

#include "vorna/types.h"

#define MODULE_SIG_MARKER "~vorna module signature~\n"

enum : u8 {
    MODULE_SIG_ID_CMS = 1,
};

struct module_signature {
    u8 algo;
    u8 hash;
    u8 id_type;
    u8 signer_len;
    u8 key_id_len;
    u8 reserved[3];
    u32 sig_len; // big-endian
};
static_assert(sizeof(module_signature) == 12);
static_assert(__builtin_offsetof(module_signature, sig_len) == 8);
