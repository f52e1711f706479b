// The signature checker on the signed glowreg.ko: the file as built, in
// the appended-signature layout, verifies against the build's certificate;
// a changed byte anywhere in the module, its signature or its trailer,
// another kind of signature, another key or the file without its signature
// does not, nor does a key's signature in a form of signed data the checker
// does not take.
#include "loader/signature_check.h"
#include "module_files.h"

#include "vorna/module_signature.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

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
        {"signature cut off", [&](std::vector<uint8_t> &f) { f.resize(module_len); }, SIGNING_CERT,
         -ENOKEY},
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

struct openssl_free {
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(FILE *p) const { std::fclose(p); }
};
template <typename T> using owned = std::unique_ptr<T, openssl_free>;

// A detached signature of data by key, in DER, made as the flags say.
std::vector<uint8_t> cms_signature(const std::vector<uint8_t> &data, X509 *cert, EVP_PKEY *key,
                                   const EVP_MD *md, unsigned flags) {
    flags |= CMS_DETACHED | CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
    owned<BIO> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    if (!in || !cms || !CMS_add1_signer(cms.get(), cert, key, md, flags) ||
        CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
        return {};
    unsigned char *der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms.get(), &der);
    if (len <= 0)
        return {};
    std::vector<uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// A test key (not the build's: its private half stays with the build) over
// the module's own bytes, in the trailer layout, checked against that key's
// certificate, but in signed-data forms the checker does not take, or
// naming a certificate other than the one given: each is refused for that.
// The first row, signed here as the build signs, shows the refusals do not
// come from how this test signs.
TEST(signature_check, refuses_the_right_key_in_another_form) {
    const std::vector<uint8_t> built = read_module("glowreg");
    std::span<const uint8_t> module;
    module_signature_part sig;
    std::string error;
    ASSERT_EQ(split_signature(built, module, sig, error), 0) << error;
    const std::vector<uint8_t> bytes(module.begin(), module.end());

    owned<FILE> cert_file(std::fopen(OTHER_CERT, "r"));
    ASSERT_TRUE(cert_file) << OTHER_CERT;
    owned<X509> cert(PEM_read_X509(cert_file.get(), nullptr, nullptr, nullptr));
    owned<FILE> key_file(std::fopen(OTHER_KEY, "r"));
    ASSERT_TRUE(key_file) << OTHER_KEY;
    owned<EVP_PKEY> key(PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(cert && key);
    // Another certificate of the same key, under another name and serial.
    owned<X509> twin(X509_new());
    ASSERT_TRUE(twin);
    X509_NAME *name = X509_get_subject_name(twin.get());
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char *>("another name"),
                                           -1, -1, 0));
    ASSERT_TRUE(X509_set_issuer_name(twin.get(), name) &&
                ASN1_INTEGER_set(X509_get_serialNumber(twin.get()), 7) &&
                X509_gmtime_adj(X509_getm_notBefore(twin.get()), 0) &&
                X509_gmtime_adj(X509_getm_notAfter(twin.get()), 3600) &&
                X509_set_pubkey(twin.get(), key.get()) &&
                X509_sign(twin.get(), key.get(), EVP_sha256()));

    struct row {
        const char *what;
        X509 *signer;
        const EVP_MD *md;
        unsigned flags;
        int result;
    } const rows[] = {
        {"as the build signs", cert.get(), EVP_sha256(), CMS_NOATTR, 0},
        {"signed attributes", cert.get(), EVP_sha256(), 0, -EBADMSG},
        {"signer named by its key identifier", cert.get(), EVP_sha256(), CMS_NOATTR | CMS_USE_KEYID,
         -EBADMSG},
        {"SHA-384 digest", cert.get(), EVP_sha384(), CMS_NOATTR, -ENOPKG},
        {"signer named as another certificate of the key", twin.get(), EVP_sha256(), CMS_NOATTR,
         -EKEYREJECTED},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> signature =
            cms_signature(bytes, r.signer, key.get(), r.md, r.flags);
        ASSERT_FALSE(signature.empty());
        std::vector<uint8_t> file = bytes;
        file.insert(file.end(), signature.begin(), signature.end());
        module_signature trailer{};
        trailer.id_type = MODULE_SIG_ID_PKCS7;
        trailer.sig_len = __builtin_bswap32(static_cast<uint32_t>(signature.size()));
        const auto *raw = reinterpret_cast<const uint8_t *>(&trailer);
        file.insert(file.end(), raw, raw + sizeof trailer);
        file.insert(file.end(), MODULE_SIG_MARKER, MODULE_SIG_MARKER + marker_len);
        ASSERT_EQ(split_signature(file, module, sig, error), 0) << error;
        ASSERT_EQ(module.size(), bytes.size());
        EXPECT_EQ(check_module_signature(module, sig, OTHER_CERT, error), r.result) << error;
    }
}

} // namespace
