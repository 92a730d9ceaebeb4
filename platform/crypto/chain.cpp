// Map: the chain context's storage; issuer search; building and trust bits.
#include "platform/crypto/chain.h"
#include "platform/crypto/failure.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <array>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "platform/crypto/cert_internal.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"

namespace wincrypt {
namespace {

// Chains longer than this are cut (and reported partial): real hierarchies
// have three or four levels, and a bound ends any loop of cross-issued
// certificates.
constexpr std::size_t kMaxChainLength = 16;

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

// Everything a chain context points at, owned in one object.
struct Chain : CERT_CHAIN_CONTEXT {
    // Each element sits in its own heap allocation, so the element pointer kept while building and
    // the pointers later put in element_pointers stay valid as more elements are pushed.
    std::vector<std::unique_ptr<CERT_CHAIN_ELEMENT>> elements;
    // Filled only after the walk ends, so its data() no longer moves and can serve as the simple
    // chain's rgpElement array.
    std::vector<PCERT_CHAIN_ELEMENT> element_pointers;
    CERT_SIMPLE_CHAIN simple{};
    // rgpChain needs a pointer to a pointer; this member is that pointed-at pointer, so cChain 1
    // reaches simple.
    PCERT_SIMPLE_CHAIN simple_pointer = &simple;

    // Only the addresses of simple_pointer and simple are taken here, so they may be used before
    // those members are initialised.
    Chain() : CERT_CHAIN_CONTEXT{sizeof(CERT_CHAIN_CONTEXT), {0, 0}, 1, &simple_pointer} {}
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() {
        // Each element's context is owned by the chain: the first is a duplicate of the caller's,
        // the others come from make_context.
        for (auto& element : elements) CertFreeCertificateContext(element->pCertContext);
    }
    // The element starts with zero trust bits and takes over `context`; the returned reference
    // stays valid after later adds.
    CERT_CHAIN_ELEMENT& add(PCCERT_CONTEXT context) {
        elements.push_back(
            std::make_unique<CERT_CHAIN_ELEMENT>(CERT_CHAIN_ELEMENT{sizeof(CERT_CHAIN_ELEMENT), context, {0, 0}}));
        return *elements.back();
    }
};

// A store kept alive together with one snapshot of its certificates; each certificate's string
// goes back to make_context when that certificate becomes an element.
struct Source {
    std::shared_ptr<detail::Store> store;
    std::vector<std::pair<std::string, std::shared_ptr<const detail::Cert>>> certs;
};

Source source_of(std::shared_ptr<detail::Store> store) {
    Source source{std::move(store), {}};
    // The certificates are read once here, not again for each level of the issuer search.
    source.certs = detail::certs_of(*source.store);
    return source;
}

// Whether `issuer`'s key verifies `child`'s signature.
bool signed_by(const detail::Cert& child, const detail::Cert& issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer.x509);
    const bool ok = key != nullptr && X509_verify(child.x509, key) == 1;
    // A failed X509_verify leaves reasons in OpenSSL's per-thread queue; they are cleared whether
    // or not it verified.
    ERR_clear_error();
    return ok;
}

bool same_name(const X509_NAME* a, const X509_NAME* b) { return X509_NAME_cmp(a, b) == 0; }

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* out) {
    // Cleared before any check, so every failure leaves the caller a null chain.
    if (out != nullptr) *out = nullptr;
    if (context == nullptr || out == nullptr || para == nullptr || reserved != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (engine != HCCE_CURRENT_USER || flags != 0) return fail(E_INVALIDARG);
    // A usage this builder does not check must not pass for a checked one.
    if (para->cbSize >= sizeof(CERT_CHAIN_PARA) && para->RequestedUsage.Usage.cUsageIdentifier != 0)
        return fail(E_INVALIDARG);

    FILETIME now;
    // With no time given, validity is judged at the moment of the call.
    if (time == nullptr) {
        now = detail::filetime_now();
        time = &now;
    }

    // Search order is the additional store, then "CA", then "Root". Among issuers that are equally
    // valid at the time, the first one found wins.
    std::vector<Source> sources;
    if (additionalStore != 0) {
        auto store = detail::store_of(additionalStore);
        if (!store) return fail(ERROR_INVALID_HANDLE);
        sources.push_back(source_of(std::move(store)));
    }
    for (const char16_t* name : {u"CA", u"Root"}) {
        auto store = detail::open_user_store(name);
        // The error set while opening the store is left as the last error.
        if (!store) return 0;
        sources.push_back(source_of(std::move(store)));
    }
    // sources.back() is "Root", because it is pushed last. A self-signed end is trusted only if
    // its SHA-1 is in this set.
    std::set<std::array<BYTE, 20>> roots;
    for (const auto& [key, cert] : sources.back().certs) roots.insert(cert->sha1);

    auto chain = std::make_unique<Chain>();
    std::shared_ptr<const detail::Cert> current = detail::context_of(context)->cert;
    CERT_CHAIN_ELEMENT* element = &chain->add(CertDuplicateCertificateContext(context));
    // A certificate already in the chain can't be picked again as an issuer, so cross-issued pairs
    // can't loop.
    std::set<std::array<BYTE, 20>> seen{current->sha1};
    DWORD chain_error = 0;
    for (;;) {
        if (CertVerifyTimeValidity(time, &current->info) != 0)
            element->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
        X509* x509 = current->x509;
        const bool self_issued = same_name(X509_get_subject_name(x509), X509_get_issuer_name(x509));
        // A self-issued certificate whose own signature fails doesn't end the chain here; its
        // issuer is searched for like any other.
        if (self_issued && signed_by(*current, *current)) {
            element->TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
            if (roots.count(current->sha1) == 0) element->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        }
        // With 16 elements already, the 16th one's issuer is not sought, and the chain is marked
        // partial.
        if (chain->elements.size() >= kMaxChainLength) {
            chain_error |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        // The issuer: a certificate named as this one's issuer whose key
        // verifies its signature, one valid at the time preferred.
        const Source* found_in = nullptr;
        const std::pair<std::string, std::shared_ptr<const detail::Cert>>* found = nullptr;
        // Starting from self_issued makes a self-issued certificate whose own signature failed
        // count as having a named issuer.
        bool found_valid = false, name_match = self_issued;
        for (const Source& source : sources) {
            for (const auto& candidate : source.certs) {
                const detail::Cert& cert = *candidate.second;
                if (seen.count(cert.sha1) != 0 ||
                    !same_name(X509_get_subject_name(cert.x509), X509_get_issuer_name(x509)))
                    continue;
                name_match = true;
                if (!signed_by(*current, cert)) continue;
                const bool valid = CertVerifyTimeValidity(time, &cert.info) == 0;
                // A valid candidate replaces an expired one found earlier. Example: an expired
                // match in "CA" and a valid one in "Root" yields the "Root" one. With two valid
                // ones, the "CA" one stays.
                if (found == nullptr || (valid && !found_valid)) {
                    found = &candidate;
                    found_in = &source;
                    found_valid = valid;
                }
            }
        }
        if (found == nullptr) {
            // Issuers were named but none verified. Without any name match, only the partial bit
            // is set.
            if (name_match) element->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            chain_error |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        element->TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        current = found->second;
        seen.insert(current->sha1);
        // The new element's context belongs to the store the issuer came from, not to the caller's
        // store.
        element = &chain->add(
            detail::make_context(current, found_in->store, detail::handle_of(*found_in->store), found->first));
    }

    for (const auto& e : chain->elements) {
        chain->element_pointers.push_back(e.get());
        // The chain's error bits are the OR of every element's bits and the partial-chain bit.
        chain_error |= e->TrustStatus.dwErrorStatus;
    }
    chain->simple = CERT_SIMPLE_CHAIN{sizeof(CERT_SIMPLE_CHAIN),
                                      {chain_error, 0},
                                      static_cast<DWORD>(chain->element_pointers.size()),
                                      chain->element_pointers.data()};
    chain->TrustStatus = {chain_error, 0};
    *out = chain.release();
    return 1;
}

// Every chain this library hands out is a Chain. Deleting null does nothing, which is how a null
// chain is accepted.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) { delete static_cast<const Chain*>(chain); }

}  // namespace wincrypt
