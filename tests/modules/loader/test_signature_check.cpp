// The signature checker on the signed glowreg.ko: the file as built
// verifies against the build's certificate; a changed byte anywhere in the
// module or its signature, another kind of signature or another key does
// not.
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
