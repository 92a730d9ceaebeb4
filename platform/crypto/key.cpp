/*
 * Wraps one reference-counted OpenSSL EVP_PKEY that must be RSA: adopt and share fill it, copies
 * take an extra reference, moves pass the pointer along, and the destructor drops one reference.
 */
#include "platform/crypto/key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <utility>

namespace wincrypt {

RsaKey RsaKey::adopt(EVP_PKEY* key) {
    RsaKey result;
    if (key == nullptr) return result;
    // A non-RSA key is released here, because adopt owns the caller's reference either way.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return result;
    }
    result.key_ = key;
    return result;
}

RsaKey RsaKey::share(EVP_PKEY* key) {
    // The reference taken here is the one adopt consumes, so the caller's own reference stays
    // untouched.
    if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return {};
    return adopt(key);
}

RsaKey::RsaKey(const RsaKey& other) : key_(other.key_) {
    // up_ref only fails for a null key, which is never stored.
    if (key_ != nullptr) EVP_PKEY_up_ref(key_);
}

RsaKey& RsaKey::operator=(const RsaKey& other) {
    if (this != &other) {
        RsaKey copy(other);
        std::swap(key_, copy.key_);
    }
    return *this;
}

RsaKey::RsaKey(RsaKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    // Swapping hands this object's old key to the moved-from object, which frees it when
    // destroyed.
    std::swap(key_, other.key_);
    return *this;
}

RsaKey::~RsaKey() { EVP_PKEY_free(key_); }

bool RsaKey::has_private() const {
    if (key_ == nullptr) return false;
    // The private exponent is a parameter only a private key can give.
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_D, &d) != 1) return false;
    // The copy of the private exponent is wiped before it is freed.
    BN_clear_free(d);
    return true;
}

int RsaKey::size_bytes() const { return key_ == nullptr ? 0 : EVP_PKEY_get_size(key_); }

}  // namespace wincrypt
