// Certificate chains as CryptoAPI builds them, on OpenSSL 3: from a
// certificate up to a self-signed one, issuers taken from a given additional
// store, then the current user's "CA" and "Root" stores (store.h), each link's
// signature checked with OpenSSL.
//
// Trust is decided here, not by OpenSSL's verifier, and reported in
// CryptoAPI's bits:
//   CERT_TRUST_IS_NOT_TIME_VALID      an element outside its validity period
//                                     at the given time (now for null)
//   CERT_TRUST_IS_NOT_SIGNATURE_VALID a certificate whose issuer by name is
//                                     there but whose signature no candidate
//                                     verifies (a self-signed one included)
//   CERT_TRUST_IS_UNTRUSTED_ROOT      the chain ends in a self-signed
//                                     certificate that is not in "Root"
//   CERT_TRUST_IS_PARTIAL_CHAIN       the chain ends before a self-signed
//                                     certificate: an issuer is missing
// Revocation, usages and policies are not checked, so those bits are never
// set; validity nesting is left to CertVerifyValidityNesting, as Windows does.
// The chain context has one simple chain; each element holds a context of
// the certificate from the store it was found in.
//
// Errors (sys::GetLastError): ERROR_INVALID_PARAMETER for a null context or
// out pointer, E_INVALIDARG for flags, requested usages or an engine this
// builder lacks, ERROR_INVALID_HANDLE for an unknown additional store, and
// the errors of opening the user's stores. Nothing throws but std::bad_alloc.
#pragma once

#include "platform/crypto/store.h"

namespace wincrypt {

using HCERTCHAINENGINE = std::uintptr_t;
constexpr HCERTCHAINENGINE HCCE_CURRENT_USER = 0;

constexpr DWORD CERT_TRUST_NO_ERROR = 0x00000000;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;

// Info status.
constexpr DWORD CERT_TRUST_HAS_NAME_MATCH_ISSUER = 0x00000004;
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x00000008;

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    char** rgpszUsageIdentifier;
};
struct CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
};
// Only cbSize need be set; a requested usage is refused (E_INVALIDARG).
struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;  // [0] is the certificate asked about
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;  // every element's and chain's bits
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// engine must be HCCE_CURRENT_USER (0) and flags 0; additionalStore may be 0.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
// A null chain is accepted.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

}  // namespace wincrypt
