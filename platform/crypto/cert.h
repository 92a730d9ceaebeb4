// Certificate contexts as CryptoAPI hands them out, on OpenSSL 3: the encoded
// certificate with the decoded fields callers read directly, the MD5 and
// SHA-1 hash properties, names (by attribute, simple and friendly display,
// e-mail, X.500 text), the public key length, time validity and validity
// nesting.
//
// A context is reference counted: every context a call returns is the
// caller's, to be released with CertFreeCertificateContext;
// CertDuplicateCertificateContext adds a reference and returns the same
// pointer. A context keeps its store's data alive (stores: store.h), so it
// stays usable after its store handle is closed. Contexts are immutable and
// may be read from any thread; reference counting is thread-safe.
//
// Calls that return a BOOL leave the reason of a FALSE in sys::GetLastError:
//   ERROR_INVALID_PARAMETER  a null context or pointer where one is needed
//   ERROR_MORE_DATA          a buffer too small; the length says what is needed
//   CRYPT_E_NOT_FOUND        a property the context does not have
//   CRYPT_E_ASN1_BADTAG      bytes that are not a DER certificate
//   CRYPT_E_ASN1_LARGE       a certificate over kMaxCertificateSize bytes
// Nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/storage.h"  // FILETIME
#include "platform/crypto/hash.h"

namespace wincrypt {

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// Certificates larger than this are refused wherever they come from: real
// certificates are a few KiB, and every file read is bounded.
constexpr DWORD kMaxCertificateSize = 64 * 1024;

constexpr HRESULT CRYPT_E_NOT_FOUND = hr_from(0x80092004);
constexpr HRESULT CRYPT_E_EXISTS = hr_from(0x80092005);
constexpr HRESULT CRYPT_E_PENDING_CLOSE = hr_from(0x8009200F);
constexpr HRESULT CRYPT_E_ASN1_LARGE = hr_from(0x80093104);
constexpr HRESULT CRYPT_E_ASN1_BADTAG = hr_from(0x8009310B);

using HCERTSTORE = std::uintptr_t;

struct CRYPT_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;  // an encoded X.501 Name

// Unlike Windows's (an algorithm identifier and a bit string), this holds the
// whole encoded SubjectPublicKeyInfo: callers only pass it on to
// CertGetPublicKeyLength, and OpenSSL reads it in one piece.
struct CERT_PUBLIC_KEY_INFO {
    DWORD cbData;
    BYTE* pbData;
};

// The decoded fields the suite reads; the blobs point into the context.
struct CERT_INFO {
    CRYPT_DATA_BLOB SerialNumber;  // big-endian, as encoded
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // the store the context belongs to, 0 for none
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Property ids.
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;

// CertGetNameStringW types and flags.
constexpr DWORD CERT_NAME_EMAIL_TYPE = 1;
constexpr DWORD CERT_NAME_RDN_TYPE = 2;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// CertNameToStrW types and flags.
constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// A context of its own (no store) for DER bytes; null on failure.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
// Releases one reference; a null context is accepted. Always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// CERT_SHA1_HASH_PROP_ID (20 bytes) or CERT_MD5_HASH_PROP_ID (16 bytes) of
// the encoded certificate. A null data asks for the length only.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* length);

// The subject's name (the issuer's with CERT_NAME_ISSUER_FLAG) of a type:
//   CERT_NAME_ATTR_TYPE: the first attribute whose OID is the text typePara
//     points to, in encoded order;
//   CERT_NAME_SIMPLE_DISPLAY_TYPE: the first of common name, organizational
//     unit, organization, e-mail address attribute, then the subject's first
//     RFC 822 alternative name, then the name's first attribute of any kind;
//   CERT_NAME_FRIENDLY_DISPLAY_TYPE: as simple display, since no context
//     here carries a friendly-name property;
//   CERT_NAME_EMAIL_TYPE: the first RFC 822 alternative name, else the e-mail
//     address attribute;
//   CERT_NAME_RDN_TYPE: CertNameToStrW with the string type *typePara.
// Returns the length with the terminating zero, always at least 1 (the empty
// text when nothing is found). A null name or a zero size asks for the
// length; a text that does not fit is cut to size - 1 units and terminated.
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara, char16_t* name,
                         DWORD size);

// An encoded Name as text, relative distinguished names in encoded order (in
// reverse with CERT_NAME_STR_REVERSE_FLAG) joined by ", ", the values of one
// multi-valued name by " + ". CERT_X500_NAME_STR writes "KEY=value" with the
// usual keys (CN, O, OU, C, L, S, STREET, E, G, SN, ...) and "OID.n.n=value"
// for others; CERT_OID_NAME_STR writes "n.n=value"; CERT_SIMPLE_NAME_STR the
// values alone. A value with a separator, quote or edge blank is quoted with
// its quotes doubled. Returns and sizes as CertGetNameStringW; a name that
// does not decode, or an unknown type or flag, gives the empty text.
DWORD CertNameToStrW(DWORD encodingType, const CERT_NAME_BLOB* name, DWORD strType, char16_t* text, DWORD size);

// The key length in bits, 0 (with the last error set) when it cannot be read.
DWORD CertGetPublicKeyLength(DWORD encodingType, const CERT_PUBLIC_KEY_INFO* publicKey);

// -1 when the time (now for null) is before NotBefore, 1 after NotAfter, else 0.
long CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info);
// TRUE when the subject's validity period lies within the issuer's.
BOOL CertVerifyValidityNesting(const CERT_INFO* subject, const CERT_INFO* issuer);

}  // namespace wincrypt
