#include "sigilant/certificate_store.h"

#include "framework/exceptions.h"

namespace Sigilant {

namespace {

using namespace wincrypt;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

[[noreturn]] void fail(const char16_t* text) { throw ZEM::XZEM(ZEM::String(text), ZEM::ZEM_E_GENERAL); }

}  // namespace

CertificateStore::~CertificateStore() {
    if (handle_ != 0) CertCloseStore(handle_, 0);
}

void CertificateStore::Close() {
    if (handle_ == 0) fail(u"Certificate store never opened.");
    // Contexts handed out stay usable after the handle is closed, so a
    // pending-close result is no failure of ours.
    CertCloseStore(handle_, 0);
    handle_ = 0;
}

void CertificateStore::Attach(HCERTSTORE handle) {
    if (handle_ != 0) {
        if (handle != 0) CertCloseStore(handle, 0);
        fail(u"Certificate store already open.");
    }
    handle_ = handle;
}

PCCERT_CONTEXT CertificateStore::Next(PCCERT_CONTEXT previous) const {
    if (handle_ == 0) {
        CertFreeCertificateContext(previous);
        return nullptr;
    }
    return CertEnumCertificatesInStore(handle_, previous);
}

PCCERT_CONTEXT CertificateStore::FindCertificate(const CertificateDescription& description) const {
    if (handle_ == 0 || !description.IsValid()) return nullptr;
    // A store holds a certificate once per SHA-1, and equal descriptions have
    // equal SHA-1 values, so searching by the hash finds the same first
    // match as walking the whole store and describing every certificate.
    CRYPT_HASH_BLOB sha1{static_cast<DWORD>(description.SHA1.size()), const_cast<BYTE*>(description.SHA1.data())};
    for (PCCERT_CONTEXT c = CertFindCertificateInStore(handle_, kEncoding, 0, CERT_FIND_SHA1_HASH, &sha1, nullptr);
         c != nullptr; c = CertFindCertificateInStore(handle_, kEncoding, 0, CERT_FIND_SHA1_HASH, &sha1, c)) {
        CertificateDescription found;
        if (found.FromCertificate(c) && found == description) return c;
    }
    return nullptr;
}

UsersCertificateStore::UsersCertificateStore() {
    Attach(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My"));
}

}  // namespace Sigilant
