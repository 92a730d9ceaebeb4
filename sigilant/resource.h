// String-table ids of the signature extension.
#pragma once

namespace Sigilant::ids {
constexpr unsigned kKeyringLoadError = 151;        // %1 the error, %2 and %3 the stores read
constexpr unsigned kUnreadableKeyBlob = 159;       // a key blob the checker cannot read
constexpr unsigned kServerUnresolved = 167;        // the server text when none was asked
constexpr unsigned kCertificateExpired = 168;      // "Certificate has expired."
constexpr unsigned kCertificateNotYetValid = 169;  // not-before in the future
constexpr unsigned kNotInTrustHierarchy = 170;     // no chain to walk
constexpr unsigned kInvalidDateNesting = 171;      // %1 and %2 the two certificates' names
constexpr unsigned kNoCertificateIdInBlob = 172;   // the key blob's KeyID is no description
constexpr unsigned kNoTrustedRoot = 173;           // chain ends in an untrusted root
constexpr unsigned kUntrusted = 174;               // %1 the trust error bits in hex
constexpr unsigned kChainIncomplete = 175;         // an issuer is missing
}  // namespace Sigilant::ids
