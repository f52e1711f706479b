// Checks an appended PKCS#7 module signature with libcrypto.
#include "loader/signature_check.h"

#include "vorna/module_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

struct openssl_free {
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
    void operator()(FILE *p) const { std::fclose(p); }
};
template <typename T> using owned = std::unique_ptr<T, openssl_free>;

int fail(std::string &error, int err, const std::string &text) {
    char reason[256] = "";
    if (unsigned long e = ERR_get_error())
        ERR_error_string_n(e, reason, sizeof reason);
    ERR_clear_error();
    error = reason[0] ? text + " (" + reason + ")" : text;
    return err;
}

} // namespace

int check_module_signature(std::span<const uint8_t> module, const module_signature_part &sig,
                           const std::string &cert_path, std::string &error) {
    ERR_clear_error();
    if (!sig.present)
        return fail(error, -EBADMSG, "module is not signed");
    if (sig.id_type != MODULE_SIG_ID_PKCS7)
        return fail(error, -ENOPKG,
                    "signature kind " + std::to_string(sig.id_type) + " is not PKCS#7");
    // PKCS#7 signed data names its own algorithms and signer.
    if (sig.algo || sig.hash || sig.signer_len || sig.key_id_len)
        return fail(error, -EBADMSG, "PKCS#7 signature trailer has fields set that must be 0");

    owned<FILE> file(std::fopen(cert_path.c_str(), "r"));
    owned<X509> cert(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return fail(error, -ENOKEY, "cannot read the certificate " + cert_path);

    const unsigned char *p = sig.signature.data();
    owned<CMS_ContentInfo> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig.signature.size())));
    if (!cms || p != sig.signature.data() + sig.signature.size())
        return fail(error, -EBADMSG, "signature is not one CMS structure");
    if (CMS_is_detached(cms.get()) != 1)
        return fail(error, -EBADMSG, "signature carries content of its own");
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        return fail(error, -EBADMSG, "signature has not exactly one signer");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
    ASN1_OCTET_STRING *keyid = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial) != 1 || !issuer || !serial)
        return fail(error, -EBADMSG, "signer is not named by issuer and serial number");
    if (CMS_signed_get_attr_count(si) >= 0)
        return fail(error, -EBADMSG, "signature has signed attributes");
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT *digest_oid = nullptr;
    if (digest)
        X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest);
    if (!digest_oid || OBJ_obj2nid(digest_oid) != NID_sha256)
        return fail(error, -ENOPKG, "signature digest is not SHA-256");

    owned<BIO> content(BIO_new_mem_buf(module.data(), static_cast<int>(module.size())));
    owned<STACK_OF(X509)> certs(sk_X509_new_null());
    if (!content || !certs || !sk_X509_push(certs.get(), cert.get()))
        return fail(error, -ENOMEM, "out of memory");
    // Only the given certificate may vouch for the module; it is trusted as
    // it is, without a chain.
    int ok = CMS_verify(cms.get(), certs.get(), nullptr, content.get(), nullptr,
                        CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY);
    if (ok != 1)
        return fail(error, -EKEYREJECTED, "signature does not verify");
    ERR_clear_error();
    return 0;
}
