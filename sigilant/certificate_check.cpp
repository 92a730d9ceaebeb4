/*
 * Decides whether a certificate may sign or accept a signature, and leaves the user's reason in
 * `message` when it may not. Every public entry point ends in check_at. It tests time validity,
 * builds a chain through the Chain holder, adjusts the chain's trust bits against an optional
 * roots store, then checks that validity periods nest. The key-blob overloads first read the
 * blob's UTF-16 text as an attribute container and turn its KeyID into a CertificateDescription.
 * They then find that certificate in the user's My store and run the same check.
 */
#include "sigilant/certificate_check.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "framework/format.h"
#include "platform/crypto/chain.h"
#include "sigilant/attribute_container.h"
#include "sigilant/certificate_store.h"
#include "sigilant/key_blob.h"
#include "sigilant/resource.h"
#include "sigilant/signature_texts.h"

namespace Sigilant {

namespace {

using namespace wincrypt;

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// A 32-bit DWORD needs at most eight hex digits, so nine chars hold any value plus the terminating
// zero. The digits are lower-case with no prefix or padding, so 0x20 becomes "20".
std::u16string lower_hex(DWORD value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

std::u16string friendly_name(PCCERT_CONTEXT certificate) {
    // The first call gives the length including the terminating zero, so a three-character name
    // gives 4. The resize drops the zero, and a 0 from the second call yields an empty string.
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::u16string name(length, u'\0');
    const DWORD written = CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name.data(),
                                             length);
    name.resize(written > 0 ? written - 1 : 0);
    return name;
}

// Frees the chain whichever way a check leaves.
class Chain {
public:
    // On a failed build chain_ is reset to null, so a null get() is the caller's sign that no
    // chain exists. `more` is an extra store the engine may search.
    Chain(PCCERT_CONTEXT certificate, const FILETIME* at, HCERTSTORE more) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        if (!CertGetCertificateChain(HCCE_CURRENT_USER, certificate, at, more, &para, 0, nullptr, &chain_))
            chain_ = nullptr;
    }
    ~Chain() { CertFreeCertificateChain(chain_); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    PCCERT_CHAIN_CONTEXT get() const { return chain_; }

private:
    PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

bool fail(ZEM::String& message, ZEM::String text) {
    message = std::move(text);
    return false;
}

// Reads the SHA-1 property into a 20-byte buffer; an empty vector means the property could not be
// read.
std::vector<std::uint8_t> sha1_of(PCCERT_CONTEXT c) {
    std::vector<std::uint8_t> sha1(20);
    DWORD n = static_cast<DWORD>(sha1.size());
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1.data(), &n)) return {};
    sha1.resize(n);
    return sha1;
}

bool in_store(HCERTSTORE store, const std::vector<std::uint8_t>& sha1) {
    bool found = false;
    // Each enumeration call releases the context passed in, so only the match, where the loop
    // stops, is freed by hand.
    for (PCCERT_CONTEXT c = nullptr; !found && (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
        if (sha1_of(c) == sha1) {
            found = true;
            CertFreeCertificateContext(c);
        }
    }
    return found;
}

std::u16string subject_text(PCCERT_CONTEXT c) {
    char16_t text[1024] = {};
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, text, 1024);
    return text;
}

// Time validity at `at` (now when null), the chain's trust, then validity
// nesting along the chain.
bool check_at(PCCERT_CONTEXT certificate, const FILETIME* at, HCERTSTORE roots, ZEM::String& message, ChainEnd* end) {
    // Cleared first, so a refusal without a reason (a null certificate, a chain that cannot be
    // built) leaves an empty message.
    message = ZEM::String();
    if (certificate == nullptr || certificate->pCertInfo == nullptr) return false;

    // Time comes before trust, so an expired certificate with an untrusted chain still reports
    // expiry.
    switch (CertVerifyTimeValidity(at, certificate->pCertInfo)) {
        case 0: break;
        case -1: return fail(message, text(ids::kCertificateNotYetValid));
        case 1: return fail(message, text(ids::kCertificateExpired));
        default: return fail(message, ZEM::String(u"Unknown failure"));
    }

    const Chain chain(certificate, at, roots);
    if (chain.get() == nullptr) return false;
    DWORD status = chain.get()->TrustStatus.dwErrorStatus;
    // Only the first simple chain's last element counts as the top. With no simple chain or no
    // element, the engine's trust bits stand and `end` is left untouched.
    const CERT_SIMPLE_CHAIN* first = chain.get()->cChain ? chain.get()->rgpChain[0] : nullptr;
    if (first && first->cElement) {
        PCCERT_CONTEXT top = first->rgpElement[first->cElement - 1]->pCertContext;
        const std::vector<std::uint8_t> topSha1 = sha1_of(top);
        if (end) *end = ChainEnd{first->cElement, subject_text(top), topSha1};
        // The chain engine trusts the user's Root store only; given roots
        // decide instead (a chain that ends short of any root stays incomplete).
        if (roots && in_store(roots, topSha1))
            status &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
        else if (roots && !(status & CERT_TRUST_IS_PARTIAL_CHAIN))
            status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    // When both bits are set, an untrusted root is reported before a partial chain. Any other bit
    // goes into a generic message with the status in lower-case hex.
    if (status != CERT_TRUST_NO_ERROR) {
        if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return fail(message, text(ids::kNoTrustedRoot));
        if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return fail(message, text(ids::kChainIncomplete));
        return fail(message, ZEM::format(text(ids::kUntrusted).view(), lower_hex(status)));
    }

    // Each certificate's validity must lie within its issuer's. The first
    // element is the certificate itself, which trivially nests in itself.
    if (chain.get()->cChain == 0) return fail(message, text(ids::kNotInTrustHierarchy));
    PCCERT_CONTEXT previous = certificate;
    for (DWORD i = 0; i < chain.get()->cChain; ++i) {
        const CERT_SIMPLE_CHAIN& simple = *chain.get()->rgpChain[i];
        if (i > 0 && chain.get()->rgpChain[i - 1]->cElement > 0)
            previous = chain.get()->rgpChain[i - 1]->rgpElement[0]->pCertContext;
        for (DWORD e = 0; e < simple.cElement; ++e) {
            PCCERT_CONTEXT element = simple.rgpElement[e]->pCertContext;
            if (!CertVerifyValidityNesting(previous->pCertInfo, element->pCertInfo))
                return fail(message, ZEM::format(text(ids::kInvalidDateNesting).view(), friendly_name(previous),
                                                 friendly_name(element)));
            previous = element;
        }
    }
    return true;
}

}  // namespace

bool CheckCertificate(PCCERT_CONTEXT certificate, ZEM::String& message) {
    // No signing time and no roots store, so the check runs as of now and the engine's own Root
    // store decides trust.
    return check_at(certificate, nullptr, 0, message, nullptr);
}

bool CheckSignerCertificate(PCCERT_CONTEXT certificate, const FILETIME* at, HCERTSTORE roots, ZEM::String& message,
                            ChainEnd* end) {
    return check_at(certificate, at, roots, message, end);
}

std::optional<AttributeContainer> KeyContainerOf(IOpaqueKeyBlobEx* keyBlob) {
    if (keyBlob == nullptr) return std::nullopt;
    int size = 0;
    // A failure to size, copy or decode the blob, or a parse error, gives nothing rather than an
    // exception. A zero-size blob skips GetData and passes an empty byte vector on.
    if (FAILED(keyBlob->GetDataSize(&size)) || size < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    int copied = 0;
    if (size > 0 && (FAILED(keyBlob->GetData(bytes.data(), size, &copied)) || copied != size)) return std::nullopt;
    const std::optional<std::u16string> text = ZEM::utf16le_text(bytes);
    if (!text) return std::nullopt;
    try {
        AttributeContainer attributes;
        attributes.Parse(*text);
        return attributes;
    } catch (const AttributeException&) {
        return std::nullopt;
    }
}

bool DescriptionFromKeyBlob(IOpaqueKeyBlobEx* keyBlob, CertificateDescription& description) {
    description.Clear();
    // A container that does not read holds no KeyID either.
    const std::optional<AttributeContainer> attributes = KeyContainerOf(keyBlob);
    return attributes && description.FromText(attributes->Get(keys::kKeyID).view());
}

bool CheckCertificate(IOpaqueKeyBlobEx* keyBlob, ZEM::String& message) {
    message = ZEM::String();
    CertificateDescription description;
    if (!DescriptionFromKeyBlob(keyBlob, description)) return fail(message, text(ids::kNoCertificateIdInBlob));

    const UsersCertificateStore store;
    PCCERT_CONTEXT certificate = store.FindCertificate(description);
    // A description that finds no certificate returns false with the message still empty.
    if (certificate == nullptr) return false;
    const bool usable = CheckCertificate(certificate, message);
    // The store hands the context to the caller, so it is released here after the check.
    CertFreeCertificateContext(certificate);
    return usable;
}

}  // namespace Sigilant
