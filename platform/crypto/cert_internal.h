// What certificate contexts, stores and chains share inside zrvcrypto: the
// parsed certificate, the context object behind a PCCERT_CONTEXT, and the
// store calls chain building needs. Not installed for callers.
#pragma once

#include <openssl/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/crypto/key.h"

namespace wincrypt::detail {

// One certificate, parsed once and never changed, shared by every context and
// store that holds it.
struct Cert {
    std::vector<BYTE> der;
    X509* x509 = nullptr;
    std::array<BYTE, 20> sha1{};
    std::array<BYTE, 16> md5{};
    std::vector<BYTE> serial, issuer, subject, spki;  // CERT_INFO's blobs point here
    CERT_INFO info{};

    Cert() = default;
    Cert(const Cert&) = delete;
    Cert& operator=(const Cert&) = delete;
    ~Cert();
};

// The certificate in `der`, or null with the last error set
// (CRYPT_E_ASN1_LARGE, CRYPT_E_ASN1_BADTAG).
std::shared_ptr<const Cert> parse_cert(const BYTE* der, std::size_t length);

std::string hex_of(const BYTE* data, std::size_t length);

struct Store;  // store.cpp

// The object behind a PCCERT_CONTEXT. Its store (if any) stays alive as long
// as the context does.
struct Context : CERT_CONTEXT {
    std::shared_ptr<const Cert> cert;
    std::shared_ptr<Store> store;
    std::string key;  // the certificate's place in its store's order
    std::atomic<long> refs{1};
};

// A new context (one reference, the caller's) for a certificate of a store.
PCCERT_CONTEXT make_context(std::shared_ptr<const Cert> cert, std::shared_ptr<Store> store, HCERTSTORE handle,
                            std::string key);
inline const Context* context_of(PCCERT_CONTEXT context) { return static_cast<const Context*>(context); }

// The current user's system store of that name ("My", "CA", "Root", in any
// case), opened for chain building without a caller's handle; null with the
// last error set when it cannot be opened.
std::shared_ptr<Store> open_user_store(const char16_t* name);
// The store behind a live handle, null when the handle is unknown.
std::shared_ptr<Store> store_of(HCERTSTORE handle);
// A snapshot of a store's certificates with their keys, in enumeration
// order, and the store's handle.
std::vector<std::pair<std::string, std::shared_ptr<const Cert>>> certs_of(Store& store);
HCERTSTORE handle_of(const Store& store);

// Private keys kept in memory with certificates of a store, by the
// certificate's SHA-1 in hex (keep_private_key, keystore.h). They go with
// the store, so a key decrypted for an import lives no longer than the
// import's memory store. store_key gives an empty key when none is kept.
void keep_store_key(Store& store, const std::string& sha1, const RsaKey& key);
RsaKey store_key(Store& store, const std::string& sha1);
void drop_store_key(Store& store, const std::string& sha1);

// Writes `size` bytes to `path` through an owner-only (0600) temporary file
// that is synced and renamed into place, so a reader never sees half a file;
// FALSE with the last error set (store.cpp).
BOOL write_private_file(const std::string& path, const void* data, std::size_t size);

// The DER certificates of a PKCS #7 bundle, in its order; FALSE with the
// last error set for a damaged or oversized bundle (serialize.cpp).
BOOL certificates_of_bundle(const BYTE* data, DWORD length, std::vector<std::vector<BYTE>>& certificates);

}  // namespace wincrypt::detail
