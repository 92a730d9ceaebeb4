// CertificateStore: the holder of one certificate store handle, and
// UsersCertificateStore, the current user's "My" store (the certificates
// with private keys that may sign).
//
// A store that fails to open is no error: the handle stays null and searches
// find nothing, so a user without a store simply has no keys. Close throws
// ZEM::XZEM "Certificate store never opened." (0xA0048210) on a store that is
// not open; opening over an open handle throws "Certificate store already
// open.". The destructor closes an open store.
//
// Contexts returned here are the caller's, to be released with
// wincrypt::CertFreeCertificateContext. One thread at a time per holder.
#pragma once

#include "platform/crypto/store.h"
#include "sigilant/certificate_description.h"

namespace Sigilant {

class CertificateStore {
public:
    CertificateStore() = default;
    virtual ~CertificateStore();
    CertificateStore(const CertificateStore&) = delete;
    CertificateStore& operator=(const CertificateStore&) = delete;

    void Close();
    bool IsOpen() const { return handle_ != 0; }
    wincrypt::HCERTSTORE Handle() const { return handle_; }

    // The first certificate, in the store's own order, whose description can
    // be made and equals `description`; null when there is none.
    wincrypt::PCCERT_CONTEXT FindCertificate(const CertificateDescription& description) const;

    // The certificate after `previous` (the first for null), which is
    // released; null at the end and on a store that is not open.
    wincrypt::PCCERT_CONTEXT Next(wincrypt::PCCERT_CONTEXT previous) const;

protected:
    // Takes the handle of a store just opened; 0 (a failed open) is kept as
    // "not open". Throws when a store is open already.
    void Attach(wincrypt::HCERTSTORE handle);

private:
    wincrypt::HCERTSTORE handle_ = 0;
};

class UsersCertificateStore : public CertificateStore {
public:
    UsersCertificateStore();
};

}  // namespace Sigilant
