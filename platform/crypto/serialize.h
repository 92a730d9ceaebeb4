// Certificates as bytes to hand on: the PKCS #7 bundle of a store
// (CertSaveStore, and a store opened from one), the serialized store element
// of one certificate with its properties, and a public key from an encoded
// SubjectPublicKeyInfo.
//
// The serialized element is CryptoAPI's: a run of entries, each a 32-bit
// little-endian property id, the value 1, a 32-bit length and that many
// bytes; the properties first, the entry with id 32 (the DER certificate)
// last. Written with the context's MD5 and SHA-1 hash properties. When an
// element is read, hash properties are not taken on trust: a context's hashes
// are always those of its certificate's bytes, so an element whose hash
// properties disagree with its certificate is refused as damaged, and
// properties this stand-in does not keep are skipped.
//
// Both formats come from files other people made; reading is bounded: a
// bundle of at most kMaxBundleSize bytes and kMaxBundleCertificates
// certificates, an element of at most kMaxCertificateSize bytes of
// certificate and 64 entries.
//
// Failures as in store.h, and:
//   ERROR_INVALID_DATA   a damaged element or bundle
//   ERROR_NOT_SUPPORTED  a save other than PKCS #7 to memory
#pragma once

#include "platform/crypto/store.h"

namespace wincrypt {

constexpr DWORD kMaxBundleSize = 1024 * 1024;
constexpr DWORD kMaxBundleCertificates = 64;

// Store provider: a memory store holding the certificates of a PKCS #7
// bundle; para is a const CRYPT_DATA_BLOB*.
inline const LPCSTR CERT_STORE_PROV_PKCS7 = reinterpret_cast<LPCSTR>(std::uintptr_t{5});

constexpr DWORD CERT_STORE_SAVE_AS_STORE = 1;
constexpr DWORD CERT_STORE_SAVE_AS_PKCS7 = 2;
constexpr DWORD CERT_STORE_SAVE_TO_FILE = 1;
constexpr DWORD CERT_STORE_SAVE_TO_MEMORY = 2;

constexpr DWORD CERT_CERT_PROP_ID = 32;  // the certificate's own entry in a serialized element

constexpr DWORD CERT_STORE_CERTIFICATE_CONTEXT = 1;
constexpr DWORD CERT_STORE_CERTIFICATE_CONTEXT_FLAG = 1u << CERT_STORE_CERTIFICATE_CONTEXT;
constexpr DWORD CERT_STORE_ALL_CONTEXT_FLAG = ~0u;

// Saves every certificate of the store, in enumeration order, as a PKCS #7
// SignedData without content or signers (DER). Only CERT_STORE_SAVE_AS_PKCS7
// with CERT_STORE_SAVE_TO_MEMORY; para is a CRYPT_DATA_BLOB*: a null pbData
// asks for the length in cbData; a cbData too small gives ERROR_MORE_DATA and
// the length needed. flags must be 0.
BOOL CertSaveStore(HCERTSTORE store, DWORD encodingType, DWORD saveAs, DWORD saveTo, void* saveToPara, DWORD flags);

// The context's serialized element; a null element asks for the length.
// flags must be 0.
BOOL CertSerializeCertificateStoreElement(PCCERT_CONTEXT context, DWORD flags, BYTE* element, DWORD* length);

// Reads a serialized element and adds its certificate with `disposition`
// (as CertAddCertificateContextToStore). contextTypeFlags must allow
// certificates (CERT_STORE_CERTIFICATE_CONTEXT_FLAG); *contextType, when
// given, receives CERT_STORE_CERTIFICATE_CONTEXT, and *context, when given,
// the store's context (a PCCERT_CONTEXT, the caller's to free). flags must be 0.
BOOL CertAddSerializedElementToStore(HCERTSTORE store, const BYTE* element, DWORD length, DWORD disposition,
                                     DWORD flags, DWORD contextTypeFlags, DWORD* contextType, const void** context);

// A key handle for verifying with the public key of an encoded
// SubjectPublicKeyInfo (a certificate's CERT_INFO::SubjectPublicKeyInfo).
// NTE_BAD_KEY when it holds no RSA key.
BOOL CryptImportPublicKeyInfo(HCRYPTPROV prov, DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key);

}  // namespace wincrypt
