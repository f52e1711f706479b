// An appended module signature (vorna/module_signature.h) split off the
// module file before the module itself is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct module_signature_part {
    bool present = false;
    std::span<const uint8_t> signature; // the signature bytes
    // The trailer's fields; for PKCS#7 all but id_type are 0.
    uint8_t algo = 0, hash = 0, id_type = 0, signer_len = 0, key_id_len = 0;
};

// module: the file without the signature. 0, or -EBADMSG with the reason
// when the file ends with the marker but the trailer does not fit it.
int split_signature(std::span<const uint8_t> file, std::span<const uint8_t> &module,
                    module_signature_part &sig, std::string &error);
