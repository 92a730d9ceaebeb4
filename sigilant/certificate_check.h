// CheckCertificate: whether a certificate may be used to sign or to accept a
// signature, with the reason for the user when it may not. Checks run in
// this order, the first failure giving the message: time validity now (so
// an expired certificate reads "expired" even when its chain is untrusted
// too), the chain's trust bits, then validity nesting along the chain.
//
// A false result may come without a message (the chain could not be built;
// the key blob's certificate is not in the user's store). Messages come from
// the extension's string table. Nothing throws but std::bad_alloc. Any
// thread; the user's stores are opened per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/zem_string.h"
#include "platform/crypto/cert.h"
#include "platform/crypto/store.h"
#include "sigilant/attribute_container.h"
#include "sigilant/certificate_description.h"

struct IOpaqueKeyBlobEx;

namespace Sigilant {

// The description a key container's KeyID holds; false (and the description
// cleared) when the blob cannot be read, its text does not parse or the
// KeyID is not a valid description.
bool DescriptionFromKeyBlob(IOpaqueKeyBlobEx* keyBlob, CertificateDescription& description);
// The key container a key blob holds; nothing for a blob without one (an odd
// byte count, a text that breaks the container's rules).
std::optional<AttributeContainer> KeyContainerOf(IOpaqueKeyBlobEx* keyBlob);

bool CheckCertificate(wincrypt::PCCERT_CONTEXT certificate, ZEM::String& message);

// Where a signer's chain ended, for a report.
struct ChainEnd {
    DWORD length = 0;         // certificates in the chain
    std::u16string rootName;  // the last one's subject (X.500 text)
    std::vector<std::uint8_t> rootSha1;
};

// The same checks for a certificate that made a signature: at the signing
// time `at` (now when null) instead of now, the chain built against the
// user's CA and Root stores. With `roots` (a store), the chain's last
// certificate must be one of them instead, and the user's Root store is not
// asked: the roots given decide. This is the one check of a signer's
// certificate for the host's signature check and for zrv-verify.
bool CheckSignerCertificate(wincrypt::PCCERT_CONTEXT certificate, const FILETIME* at, wincrypt::HCERTSTORE roots,
                            ZEM::String& message, ChainEnd* end = nullptr);

// The certificate a key container's KeyID describes, found in the user's
// "My" store and checked as above.
bool CheckCertificate(IOpaqueKeyBlobEx* keyBlob, ZEM::String& message);

}  // namespace Sigilant
