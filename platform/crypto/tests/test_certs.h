// Certificates made with OpenSSL's own API for tests of the certificate
// stand-in and of the code above it, and contexts of them: one maker, so
// that every suite builds its fixtures the same way.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/cert.h"

namespace testcerts {

using Bytes = std::vector<unsigned char>;
using Name = std::vector<std::pair<const char*, const char*>>;  // OID or short name, value

inline constexpr long kDay = 24 * 60 * 60, kYear = 365 * kDay;

// A certificate of `key` for `subject`, valid from `from` to `to` seconds
// from now, issued by `issuer` (self-signed for null) and signed by
// `signer`, with an e-mail alternative name when one is given. The caller
// frees it.
inline X509* make_x509(const Name& subject, long from, long to, X509* issuer, EVP_PKEY* key, EVP_PKEY* signer,
                       long serial, const char* emailAltName = nullptr) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : subject)
        EXPECT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                             -1, -1, 0),
                  1);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    if (emailAltName != nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, (std::string("email:") + emailAltName).c_str());
        EXPECT_NE(ext, nullptr);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    EXPECT_GT(X509_sign(x, signer, EVP_sha256()), 0);
    return x;
}

inline Bytes der_of(X509* x) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

// The same certificate as DER bytes.
inline Bytes make_cert(const Name& subject, long from, long to, X509* issuer, EVP_PKEY* key, EVP_PKEY* signer,
                       long serial, const char* emailAltName = nullptr) {
    X509* x = make_x509(subject, from, to, issuer, key, signer, serial, emailAltName);
    Bytes out = der_of(x);
    X509_free(x);
    return out;
}

inline X509* parse(const Bytes& der) {
    const unsigned char* at = der.data();
    return d2i_X509(nullptr, &at, static_cast<long>(der.size()));
}

// A certificate context of its own for DER bytes (or one handed over),
// freed at the end of the scope.
class Ctx {
public:
    explicit Ctx(const Bytes& der)
        : c_(wincrypt::CertCreateCertificateContext(wincrypt::X509_ASN_ENCODING | wincrypt::PKCS_7_ASN_ENCODING,
                                                    der.data(), static_cast<DWORD>(der.size()))) {
        EXPECT_NE(c_, nullptr);
    }
    explicit Ctx(wincrypt::PCCERT_CONTEXT c) : c_(c) {}
    ~Ctx() { wincrypt::CertFreeCertificateContext(c_); }
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    wincrypt::PCCERT_CONTEXT get() const { return c_; }
    wincrypt::PCCERT_CONTEXT operator->() const { return c_; }

private:
    wincrypt::PCCERT_CONTEXT c_;
};

}  // namespace testcerts
