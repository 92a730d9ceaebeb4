// Certificate stores as CryptoAPI opens them, on OpenSSL 3: the current
// user's system stores "My", "CA" and "Root", and in-memory stores.
//
// A system store lives in <user folder>/certificates/<name> (sys::
// user_data_folder(); folders 0700, files 0600, so only the owner reads
// them), one DER file per certificate named by its SHA-1 in lower-case hex
// with ".cer", written to a temporary file and renamed into place. A store
// handle reads its folder when it is opened and sees its own changes
// afterwards, not those made through other handles. Files that cannot be read
// (damaged, over kMaxCertificateSize, not named by their SHA-1) are left where
// they are and skipped, each with a line on standard error.
// The private keys of "My" lie beside their certificates (keystore.h); a
// certificate deleted from "My" takes its key with it.
//
// Enumeration order is stable: by file name in a system store, in order of
// addition in a memory store. A certificate is in a store once, identified by
// its SHA-1.
//
// Calls returning BOOL or a handle leave the reason of a failure in
// sys::GetLastError (errors of cert.h, and):
//   ERROR_INVALID_HANDLE   a closed or unknown store handle
//   ERROR_FILE_NOT_FOUND   a system store other than My, CA and Root
//   ERROR_NOT_SUPPORTED    a store location other than the current user
//   E_INVALIDARG           an unknown provider, flag or disposition
//   E_ACCESSDENIED         a change to a store opened read-only
//   CRYPT_E_EXISTS         CERT_STORE_ADD_NEW of a certificate already there
//   CRYPT_E_NOT_FOUND      the end of an enumeration or search
//   a Win32 error number   a store file or folder that could not be written
// Nothing throws but std::bad_alloc. Handles may be used from any thread.
#pragma once

#include "platform/crypto/cert.h"

namespace wincrypt {

using LPCSTR = const char*;
using HCRYPTPROV_LEGACY = std::uintptr_t;

// Store providers: small numbers in a string pointer's place, as in Windows.
inline const LPCSTR CERT_STORE_PROV_MEMORY = reinterpret_cast<LPCSTR>(std::uintptr_t{2});
inline const LPCSTR CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<LPCSTR>(std::uintptr_t{10});

constexpr DWORD CERT_STORE_NO_CRYPT_RELEASE_FLAG = 0x00000001;
constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;

constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_MD5_HASH = 0x00040000;

// CERT_STORE_PROV_MEMORY (para null) or CERT_STORE_PROV_SYSTEM_W (para the
// store's name, flags CERT_SYSTEM_STORE_CURRENT_USER). hProv is ignored
// (0 in every caller). Returns 0 on failure.
HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY hProv, DWORD flags, const void* para);
// The current user's system store of that name.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, const char16_t* name);
// The handle is closed; the store's data lives on while contexts from it do.
// With CERT_CLOSE_STORE_CHECK_FLAG the result is FALSE (CRYPT_E_PENDING_CLOSE)
// when such contexts are still held, the handle being closed all the same.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// The certificate after `previous` (the first for null), which is released;
// null (CRYPT_E_NOT_FOUND) at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// CERT_FIND_ANY, or CERT_FIND_SHA1_HASH / CERT_FIND_MD5_HASH with para a
// CRYPT_HASH_BLOB; the search goes on after `previous`, which is released.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* para, PCCERT_CONTEXT previous);

// Adds a copy of the certificate. disposition: CERT_STORE_ADD_NEW (fails
// with CRYPT_E_EXISTS when it is there), CERT_STORE_ADD_USE_EXISTING (keeps
// what is there), CERT_STORE_ADD_REPLACE_EXISTING. storeContext, when not
// null, receives the store's context (the caller's to free).
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD length,
                                      DWORD disposition, PCCERT_CONTEXT* storeContext);
// Removes the context's certificate from its store (from the folder of a
// system store). The context is released, even when the call fails.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);

}  // namespace wincrypt
