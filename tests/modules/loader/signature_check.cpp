// Checks an appended PKCS#7 module signature with libcrypto.
#include "loader/signature_check.h"

#include "vorna/module_signature.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// One deleter with an overload for each type. unique_ptr calls it only for non-null pointers, so
// fclose never gets a null FILE.
struct openssl_free {
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
    void operator()(FILE *p) const { std::fclose(p); }
};
template <typename T> using owned = std::unique_ptr<T, openssl_free>;

int fail(std::string &error, int err, const std::string &text) {
    char reason[256] = "";
    // Takes the oldest queued libcrypto error, usually the root cause, and drops the rest so they
    // cannot turn up in a later message. With an empty queue the text stands alone.
    if (unsigned long e = ERR_get_error())
        ERR_error_string_n(e, reason, sizeof reason);
    ERR_clear_error();
    error = reason[0] ? text + " (" + reason + ")" : text;
    return err;
}

} // namespace

int check_module_signature(std::span<const uint8_t> module, const module_signature_part &sig,
                           const std::string &cert_path, std::string &error) {
    // Errors left by earlier libcrypto calls on this thread would otherwise be appended to an
    // unrelated refusal.
    ERR_clear_error();
    if (!sig.present)
        return fail(error, -ENOKEY, "module is not signed");
    if (sig.id_type != MODULE_SIG_ID_PKCS7)
        return fail(error, -ENOPKG,
                    "signature kind " + std::to_string(sig.id_type) + " is not PKCS#7");
    // PKCS#7 signed data names its own algorithms and signer.
    if (sig.algo || sig.hash || sig.signer_len || sig.key_id_len)
        return fail(error, -EBADMSG, "PKCS#7 signature trailer has fields set that must be 0");

    owned<FILE> file(std::fopen(cert_path.c_str(), "r"));
    // A file that cannot be opened gives a null certificate and so ends in the same refusal as one
    // that cannot be parsed.
    owned<X509> cert(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return fail(error, -ENOKEY, "cannot read the certificate " + cert_path);

    const unsigned char *p = sig.signature.data();
    owned<CMS_ContentInfo> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sig.signature.size())));
    // The decoder moves p past what it read, so p must end exactly at the end of the bytes. If 96
    // of 100 bytes form the structure, p stops 4 short and the signature is refused.
    if (!cms || p != sig.signature.data() + sig.signature.size())
        return fail(error, -EBADMSG, "signature is not one CMS structure");
    if (CMS_is_detached(cms.get()) != 1)
        return fail(error, -EBADMSG, "signature carries content of its own");
    // Borrowed from cms, like the signer and its fields below; none of them is freed here.
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        return fail(error, -EBADMSG, "signature has not exactly one signer");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
    ASN1_OCTET_STRING *keyid = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *serial = nullptr;
    // CMS can also name a signer by key identifier; issuer and serial then stay null and the
    // signature is refused.
    if (CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial) != 1 || !issuer || !serial)
        return fail(error, -EBADMSG, "signer is not named by issuer and serial number");
    // The count is -1 when there are no signed attributes at all. With them the signature would
    // cover the attributes instead of the module's bytes, which is what the verification below
    // feeds in.
    if (CMS_signed_get_attr_count(si) >= 0)
        return fail(error, -EBADMSG, "signature has signed attributes");
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT *digest_oid = nullptr;
    if (digest)
        X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest);
    // Keeps the digest the signature names in step with the EVP_sha256 used to verify it.
    if (!digest_oid || OBJ_obj2nid(digest_oid) != NID_sha256)
        return fail(error, -ENOPKG, "signature digest is not SHA-256");

    // Only the given certificate may vouch for the module, trusted as it
    // is, without a chain: the signer must name it, and with no signed
    // attributes the signature is over the module's own bytes.
    if (CMS_SignerInfo_cert_cmp(si, cert.get()) != 0)
        return fail(error, -EKEYREJECTED, "signer is not the certificate's key");
    // Owned by cert, which must outlive its use.
    EVP_PKEY *key = X509_get0_pubkey(cert.get());
    if (!key)
        return fail(error, -ENOKEY, "no public key in the certificate " + cert_path);
    owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx)
        return fail(error, -ENOMEM, "out of memory");
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(si);
    // Only 1 means verified; 0 and negative results are both refusals, so the test is against 1
    // and not for zero.
    if (!value || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(value),
                         static_cast<size_t>(ASN1_STRING_length(value)), module.data(),
                         module.size()) != 1)
        return fail(error, -EKEYREJECTED, "signature does not verify");
    ERR_clear_error();
    return 0;
}
