// PFX (PKCS #12) files as CryptoAPI reads them: detection, password check,
// import into a memory store with the private key kept with its certificate,
// and installation of what was imported into the user's stores.
//
// PFX bytes come from outside: more than kMaxPfxSize is refused before
// OpenSSL parses anything. Passwords are UTF-16 (UTF-8 to OpenSSL, which
// makes the PKCS #12 BMPString from it); a null password and the empty one
// are both tried where either is meant, as Windows does.
//
// Errors in sys::GetLastError (and those of store.h and keystore.h):
//   CRYPT_E_BAD_ENCODE      bytes that are not a PFX, or one without a
//                           certificate
//   CRYPT_E_ASN1_LARGE      more than kMaxPfxSize bytes
//   ERROR_INVALID_PASSWORD  the password does not open the PFX
//   NTE_BAD_KEY             a key that is not RSA, or not the certificate's
// Nothing throws but std::bad_alloc. Any thread.
#pragma once

#include "platform/crypto/keystore.h"
#include "platform/crypto/store.h"

namespace wincrypt {

constexpr DWORD kMaxPfxSize = 1024 * 1024;

constexpr HRESULT CRYPT_E_BAD_ENCODE = hr_from(0x80092002);

// PFXImportCertStore flags: accepted and without effect here, since the
// protection is chosen when the key is installed (install_pfx_store).
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;
constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;

// TRUE when the bytes decode as a PFX (no password needed); FALSE with the
// reason otherwise.
BOOL PFXIsPFXBlob(const CRYPT_DATA_BLOB* pfx);
// TRUE when the password opens the PFX. flags must be 0.
BOOL PFXVerifyPassword(const CRYPT_DATA_BLOB* pfx, const char16_t* password, DWORD flags);
// A memory store with the PFX's certificates, the one with the private key
// first and the key kept with it in that store (keep_private_key), gone when
// the store is; 0 on failure, when nothing is kept.
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pfx, const char16_t* password, DWORD flags);

// What install_pfx_store did.
struct PfxInstalled {
    int with_key = 0;  // certificates into "My" with their keys
    int ca = 0;        // other certificates into "CA"
};

// Adds every certificate of an imported store to the user's stores: those
// whose private key is kept into "My" (replacing what is there) with the key
// saved at `protection` (keyPassword: the key's own password for High), the
// others into "CA". A certificate whose key cannot be saved is taken out of
// "My" again; the first failure stops the installation.
BOOL install_pfx_store(HCERTSTORE imported, KeyProtection protection, const char16_t* keyPassword,
                       PfxInstalled* installed);

}  // namespace wincrypt
