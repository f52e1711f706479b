// An appended module signature: the module file, then a DER PKCS#7 (CMS)
// signature over it, then this trailer, then the marker text (without its
// NUL). The loader takes the three off before it reads the module; the
// ordinary module-information tools read the same layout.
#pragma once

#include "vorna/types.h"

#define MODULE_SIG_MARKER "~Module signature appended~\n"

enum : u8 {
    // The signature is PKCS#7 signed data that names its signer by issuer
    // and serial number; algo, hash, signer_len and key_id_len are then 0,
    // since the signed data carries all of that itself.
    MODULE_SIG_ID_PKCS7 = 2,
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
static_assert(sizeof(MODULE_SIG_MARKER) - 1 == 28);
