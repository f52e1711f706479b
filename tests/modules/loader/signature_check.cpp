#include "loader/signature_check.h"

#include "vorna/module_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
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
    if (sig.id_type != MODULE_SIG_ID_CMS)
        return fail(error, -ENOPKG,
                    "signature kind " + std::to_string(sig.id_type) + " is not CMS");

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
