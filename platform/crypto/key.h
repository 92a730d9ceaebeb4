// An RSA key held by OpenSSL, as the cryptography stand-in passes keys around.
//
// Copies share one EVP_PKEY (OpenSSL counts the references), so a key handed
// to a provider context or a key handle stays alive as long as any holder
// does. A key may hold the private half or only the public one. Nothing here
// throws but std::bad_alloc.
#pragma once

#include <openssl/types.h>

namespace wincrypt {

class RsaKey {
public:
    RsaKey() = default;
    // Takes over the caller's reference; null, or a key that is not RSA,
    // gives an empty key (and the reference is released).
    static RsaKey adopt(EVP_PKEY* key);
    // Takes a reference of its own; the caller keeps theirs.
    static RsaKey share(EVP_PKEY* key);

    RsaKey(const RsaKey& other);
    RsaKey& operator=(const RsaKey& other);
    RsaKey(RsaKey&& other) noexcept;
    RsaKey& operator=(RsaKey&& other) noexcept;
    ~RsaKey();

    explicit operator bool() const { return key_ != nullptr; }
    EVP_PKEY* get() const { return key_; }
    // Whether the private exponent is there, so the key can sign.
    bool has_private() const;
    // The modulus length in bytes: the length of every signature.
    int size_bytes() const;

private:
    EVP_PKEY* key_ = nullptr;
};

}  // namespace wincrypt
