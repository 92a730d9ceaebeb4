// String-table ids of the signature extension, and the resource ids of its
// dialogs.
#pragma once

namespace Sigilant::ids {
constexpr unsigned kSignatureCaption = 101;         // "Signature", the caption of the extension's boxes
constexpr unsigned kCertificateManagementCommand = 114;  // the key-management command's text
constexpr unsigned kCertificateManagementHint = 115;     // its description
constexpr unsigned kKeyringLoadError = 151;        // %1 the error, %2 and %3 the stores read
constexpr unsigned kCertificateError = 152;        // %1 the error code in hex
constexpr unsigned kUnreadableKeyBlob = 159;       // a key blob the checker cannot read
constexpr unsigned kSecretKeyMissing = 160;        // the certificate has no private key here
constexpr unsigned kSignStreamFailed = 161;        // any other failure while signing
constexpr unsigned kSelectCertificateFirst = 164;  // Set Default without one selected row
constexpr unsigned kNoCertificateToDefault = 166;  // Set Default with an empty list
constexpr unsigned kServerUnresolved = 167;        // the server text when none was asked
constexpr unsigned kCertificateExpired = 168;      // "Certificate has expired."
constexpr unsigned kCertificateNotYetValid = 169;  // not-before in the future
constexpr unsigned kNotInTrustHierarchy = 170;     // no chain to walk
constexpr unsigned kInvalidDateNesting = 171;      // %1 and %2 the two certificates' names
constexpr unsigned kNoCertificateIdInBlob = 172;   // the key blob's KeyID is no description
constexpr unsigned kNoTrustedRoot = 173;           // chain ends in an untrusted root
constexpr unsigned kUntrusted = 174;               // %1 the trust error bits in hex
constexpr unsigned kChainIncomplete = 175;         // an issuer is missing

// The signing dialogs.
constexpr unsigned kMustSelectCertificate = 300;         // OK of the sign-document dialog refused
constexpr unsigned kInsufficientSecurity = 301;          // the key never asked for a password
constexpr unsigned kCaptionSigningPrivate = 302;         // "... Signing with private certificate"
constexpr unsigned kCaptionSigningPrivateTitled = 303;   // the prompt's caption for a password
constexpr unsigned kPromptPasswordText = 304;            // the prompt's text for a password
constexpr unsigned kPromptPasswordLabel = 305;           // the prompt's field label
constexpr unsigned kPromptMediumText = 306;              // the prompt's text for a key without password
constexpr unsigned kPromptMediumWarning = 307;           // the prompt's label for such a key
constexpr unsigned kRedecoratorFailed = 308;             // the watcher thread did not start
constexpr unsigned kBracketsInName = 309;                // OK refused: a full name or login with "[" or "]"
}  // namespace Sigilant::ids

namespace Sigilant::dialogs {
constexpr int kSignDocument = 111;
constexpr int kPassword = 113;
constexpr int kSigning = 114;
constexpr int kKeyManagement = 169;
}  // namespace Sigilant::dialogs

namespace Sigilant {
// Registers the extension's string table for the program this code is
// linked into. The extension's own table registers itself when it loads; a
// program that runs the checks without the extension (zrv-verify) calls
// this, so that their texts are the extension's.
void register_strings();
}  // namespace Sigilant
