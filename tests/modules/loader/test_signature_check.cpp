// The signature checker on the signed glowreg.ko: the file as built, in
// the appended-signature layout, verifies against the build's certificate;
// a changed byte anywhere in the module, its signature or its trailer,
// another kind of signature or another key does not.
#include "loader/signature_check.h"
#include "module_files.h"

#include "vorna/module_signature.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

constexpr size_t marker_len = sizeof(MODULE_SIG_MARKER) - 1;

TEST(signature_check, accepts_only_the_unchanged_file_signed_with_the_key) {
    const std::vector<uint8_t> built = read_module("glowreg");
    std::span<const uint8_t> module;
    module_signature_part sig;
    std::string error;
    ASSERT_EQ(split_signature(built, module, sig, error), 0) << error;
    ASSERT_TRUE(sig.present);
    const size_t module_len = module.size();
    const size_t sig_end = module_len + sig.signature.size();
    const size_t trailer = built.size() - marker_len - sizeof(module_signature);
    ASSERT_EQ(sig_end, trailer);
    // The layout the module tools read: PKCS#7, the other fields 0, the
    // length big-endian, then the marker.
    const uint8_t want_trailer[8] = {0, 0, MODULE_SIG_ID_PKCS7, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(built.begin() + trailer, built.begin() + trailer + 8),
              std::vector<uint8_t>(want_trailer, want_trailer + 8));
    const size_t len = sig.signature.size();
    EXPECT_EQ(std::vector<uint8_t>(built.begin() + trailer + 8, built.begin() + trailer + 12),
              (std::vector<uint8_t>{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                                    uint8_t(len)}));
    EXPECT_EQ(std::string(built.end() - marker_len, built.end()), "~Module signature appended~\n");

    using change = std::function<void(std::vector<uint8_t> &)>;
    auto flip = [](size_t at) { return change([at](std::vector<uint8_t> &f) { f[at] ^= 0x80; }); };
    struct row {
        const char *what;
        change edit;
        const char *cert;
        int result;
    } rows[] = {
        {"as built", {}, SIGNING_CERT, 0},
        {"first module byte", flip(0), SIGNING_CERT, -EKEYREJECTED},
        {"a module byte in the middle", flip(module_len / 2), SIGNING_CERT, -EKEYREJECTED},
        {"last module byte", flip(module_len - 1), SIGNING_CERT, -EKEYREJECTED},
        {"last signature byte", flip(sig_end - 1), SIGNING_CERT, -EKEYREJECTED},
        {"first signature byte", flip(module_len), SIGNING_CERT, -EBADMSG},
        {"kind of signature", flip(trailer + 2), SIGNING_CERT, -ENOPKG},
        {"trailer's algorithm", flip(trailer + 0), SIGNING_CERT, -EBADMSG},
        {"trailer's hash", flip(trailer + 1), SIGNING_CERT, -EBADMSG},
        {"trailer's signer length", flip(trailer + 3), SIGNING_CERT, -EBADMSG},
        {"trailer's key id length", flip(trailer + 4), SIGNING_CERT, -EBADMSG},
        {"another key's certificate", {}, OTHER_CERT, -EKEYREJECTED},
        {"no certificate", {}, "/nonexistent/cert.pem", -ENOKEY},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> file = built;
        if (r.edit)
            r.edit(file);
        ASSERT_EQ(split_signature(file, module, sig, error), 0) << error;
        ASSERT_EQ(module.size(), module_len);
        EXPECT_EQ(check_module_signature(module, sig, r.cert, error), r.result) << error;
    }
}

} // namespace
