// Map: reading the PFX; detection and password check; import; installation.
#include "platform/crypto/pfx.h"
#include "platform/crypto/failure.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"

namespace wincrypt {
namespace {

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Pkcs12Free>;

// PFX files from older systems encrypt with RC2 or 3DES, which OpenSSL 3 keeps
// in its legacy provider; loading it once, with the default provider beside
// it, lets those files import. Nothing else here fetches the legacy ciphers.
// The providers are given back at exit, before OpenSSL's own clean-up (which
// was registered earlier, so it runs later).
OSSL_PROVIDER* legacy_provider = nullptr;
OSSL_PROVIDER* default_provider = nullptr;

void allow_legacy_pfx() {
    static const bool loaded = [] {
        legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
        if (legacy_provider != nullptr) default_provider = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        std::atexit([] {
            if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
            if (legacy_provider != nullptr) OSSL_PROVIDER_unload(legacy_provider);
        });
        return legacy_provider != nullptr;
    }();
    (void)loaded;  // without the module only modern PFX files import
}

// The decoded PFX, or null with the last error set.
Pkcs12 decode(const CRYPT_DATA_BLOB* pfx) {
    allow_legacy_pfx();
    if (pfx == nullptr || (pfx->pbData == nullptr && pfx->cbData != 0)) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (pfx->cbData > kMaxPfxSize) {
        fail(CRYPT_E_ASN1_LARGE);
        return nullptr;
    }
    const unsigned char* p = pfx->pbData;
    Pkcs12 decoded(d2i_PKCS12(nullptr, &p, static_cast<long>(pfx->cbData)));
    ERR_clear_error();
    // Trailing bytes mean something else that happens to start like a PFX.
    if (!decoded || p != pfx->pbData + pfx->cbData) {
        fail(CRYPT_E_BAD_ENCODE);
        return nullptr;
    }
    return decoded;
}

// The password as OpenSSL takes it; null stays null.
struct Password {
    bool null = true;
    std::string utf8;
    explicit Password(const char16_t* password) : null(password == nullptr) {
        if (password != nullptr) utf8 = sys::utf16_to_utf8(password);
    }
    ~Password() { OPENSSL_cleanse(utf8.data(), utf8.size()); }
};

// Whether the password opens the PFX: its MAC when it has one, else whether
// its contents decrypt (PKCS12_parse tries the null and empty passwords).
bool opens(PKCS12* p12, const Password& password) {
    bool ok;
    if (PKCS12_mac_present(p12) == 1) {
        ok = PKCS12_verify_mac(p12, password.utf8.c_str(), static_cast<int>(password.utf8.size())) == 1;
        if (!ok && password.utf8.empty()) ok = PKCS12_verify_mac(p12, nullptr, 0) == 1;
    } else {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        ok = PKCS12_parse(p12, password.utf8.c_str(), &key, &cert, &ca) == 1;
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(ca, X509_free);
    }
    ERR_clear_error();
    return ok;
}

BOOL add_x509(HCERTSTORE store, X509* x509, PCCERT_CONTEXT* added) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    if (length <= 0) {
        ERR_clear_error();
        return fail(CRYPT_E_BAD_ENCODE);
    }
    const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                                     CERT_STORE_ADD_USE_EXISTING, added);
    OPENSSL_free(der);
    return ok;
}

}  // namespace

BOOL PFXIsPFXBlob(const CRYPT_DATA_BLOB* pfx) { return decode(pfx) ? 1 : 0; }

BOOL PFXVerifyPassword(const CRYPT_DATA_BLOB* pfx, const char16_t* password, DWORD flags) {
    if (flags != 0) return fail(NTE_BAD_FLAGS);
    Pkcs12 p12 = decode(pfx);
    if (!p12) return 0;
    return opens(p12.get(), Password(password)) ? 1 : fail(ERROR_INVALID_PASSWORD);
}

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pfx, const char16_t* password, DWORD flags) {
    if ((flags & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_USER_KEYSET)) != 0) {
        fail(NTE_BAD_FLAGS);
        return 0;
    }
    Pkcs12 p12 = decode(pfx);
    if (!p12) return 0;
    const Password pass(password);
    if (!opens(p12.get(), pass)) {
        fail(ERROR_INVALID_PASSWORD);
        return 0;
    }
    EVP_PKEY* pkey = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (PKCS12_parse(p12.get(), pass.utf8.c_str(), &pkey, &leaf, &others) != 1) {
        ERR_clear_error();
        fail(CRYPT_E_BAD_ENCODE);
        return 0;
    }
    // A key the signing cannot use is refused rather than dropped, so the
    // user learns at import and not when first signing.
    const RsaKey key = RsaKey::adopt(pkey);
    BOOL ok = (pkey == nullptr || key) ? 1 : fail(NTE_BAD_KEY);
    if (ok && leaf == nullptr && sk_X509_num(others) <= 0) ok = fail(CRYPT_E_BAD_ENCODE);
    if (ok && key && leaf == nullptr) ok = fail(NTE_BAD_KEY);  // a key without its certificate
    HCERTSTORE store = 0;
    if (ok) {
        store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
        ok = store != 0;
    }
    if (ok && leaf != nullptr) {
        PCCERT_CONTEXT added = nullptr;
        ok = add_x509(store, leaf, &added) && (!key || keep_private_key(added, key));
        CertFreeCertificateContext(added);
    }
    for (int i = 0; ok && i < sk_X509_num(others); ++i) ok = add_x509(store, sk_X509_value(others, i), nullptr);
    X509_free(leaf);
    sk_X509_pop_free(others, X509_free);
    ERR_clear_error();
    if (!ok && store != 0) {
        const DWORD error = sys::GetLastError();
        CertCloseStore(store, 0);
        sys::SetLastError(error);
    }
    return ok ? store : 0;
}

BOOL install_pfx_store(HCERTSTORE imported, KeyProtection protection, const char16_t* keyPassword,
                       PfxInstalled* installed) {
    PfxInstalled counts;
    if (installed != nullptr) *installed = counts;
    const HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
    if (my == 0) return 0;
    const HCERTSTORE ca = CertOpenSystemStoreW(0, u"CA");
    if (ca == 0) {
        const DWORD error = sys::GetLastError();
        CertCloseStore(my, 0);
        return fail(error);
    }
    BOOL ok = 1;
    PCCERT_CONTEXT cert = nullptr;
    while (ok && (cert = CertEnumCertificatesInStore(imported, cert)) != nullptr) {
        RsaKey key;
        if (get_kept_private_key(cert, &key)) {
            PCCERT_CONTEXT in_my = nullptr;
            ok = CertAddCertificateContextToStore(my, cert, CERT_STORE_ADD_REPLACE_EXISTING, &in_my);
            if (ok && !save_private_key(in_my, key, protection, keyPassword)) {
                const DWORD error = sys::GetLastError();
                CertDeleteCertificateFromStore(in_my);  // no certificate in "My" without its key
                in_my = nullptr;
                ok = fail(error);
            }
            CertFreeCertificateContext(in_my);
            if (ok) ++counts.with_key;
        } else {
            ok = CertAddCertificateContextToStore(ca, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
            if (ok) ++counts.ca;
        }
    }
    if (cert != nullptr) CertFreeCertificateContext(cert);
    const DWORD error = sys::GetLastError();
    CertCloseStore(my, 0);
    CertCloseStore(ca, 0);
    if (installed != nullptr) *installed = counts;
    return ok ? 1 : fail(error);
}

}  // namespace wincrypt
