// Checks an appended module signature against the certificate of the key
// that should have made it.
#pragma once

#include "loader/signature.h"

#include <cstdint>
#include <span>
#include <string>

// 0 when sig is a detached CMS signature of module made with the key of the
// PEM certificate at cert_path. Otherwise, with the reason in error:
// -ENOPKG for a kind of signature other than CMS, -EBADMSG for one that is
// not a well-formed detached CMS signature, -ENOKEY when the certificate
// cannot be read, -EKEYREJECTED when the signature does not verify.
int check_module_signature(std::span<const uint8_t> module, const module_signature_part &sig,
                           const std::string &cert_path, std::string &error);
