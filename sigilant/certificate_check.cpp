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

std::u16string lower_hex(DWORD value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

std::u16string friendly_name(PCCERT_CONTEXT certificate) {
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
    explicit Chain(PCCERT_CONTEXT certificate) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        if (!CertGetCertificateChain(HCCE_CURRENT_USER, certificate, nullptr, 0, &para, 0, nullptr, &chain_))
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

}  // namespace

bool CheckCertificate(PCCERT_CONTEXT certificate, ZEM::String& message) {
    message = ZEM::String();
    if (certificate == nullptr || certificate->pCertInfo == nullptr) return false;

    switch (CertVerifyTimeValidity(nullptr, certificate->pCertInfo)) {
        case 0: break;
        case -1: return fail(message, text(ids::kCertificateNotYetValid));
        case 1: return fail(message, text(ids::kCertificateExpired));
        default: return fail(message, ZEM::String(u"Unknown failure"));
    }

    {
        const Chain chain(certificate);
        if (chain.get() == nullptr) return false;
        const DWORD status = chain.get()->TrustStatus.dwErrorStatus;
        if (status != CERT_TRUST_NO_ERROR) {
            if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return fail(message, text(ids::kNoTrustedRoot));
            if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return fail(message, text(ids::kChainIncomplete));
            return fail(message, ZEM::format(text(ids::kUntrusted).view(), lower_hex(status)));
        }
    }

    // Each certificate's validity must lie within its issuer's. The first
    // element is the certificate itself, which trivially nests in itself.
    const Chain chain(certificate);
    if (chain.get() == nullptr || chain.get()->cChain == 0) return fail(message, text(ids::kNotInTrustHierarchy));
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

std::optional<AttributeContainer> KeyContainerOf(IOpaqueKeyBlobEx* keyBlob) {
    if (keyBlob == nullptr) return std::nullopt;
    int size = 0;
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
    if (certificate == nullptr) return false;
    const bool usable = CheckCertificate(certificate, message);
    CertFreeCertificateContext(certificate);
    return usable;
}

}  // namespace Sigilant
