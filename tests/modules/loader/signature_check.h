// Checks an appended module signature against the certificate of the key
// that should have made it.
#pragma once

#include "loader/signature.h"

#include <cstdint>
#include <span>
#include <string>

// 0 when sig is a detached PKCS#7 signature of module by one signer, named
// by issuer and serial number, with a SHA-256 digest, made with the key of
// the PEM certificate at cert_path. Otherwise, with the reason in error:
// -ENOPKG for a kind of signature other than PKCS#7 or a digest other than
// SHA-256, -EBADMSG for a trailer with fields PKCS#7 leaves 0 set or a
// signature that is not well-formed detached signed data of that form,
// -ENOKEY when the module is not signed or the certificate cannot be read,
// -EKEYREJECTED when the signature does not verify.
int check_module_signature(std::span<const uint8_t> module, const module_signature_part &sig,
                           const std::string &cert_path, std::string &error);
