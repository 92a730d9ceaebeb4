// The hash objects signing and verification use: Hash holds one hash handle
// of the cryptography services (platform/crypto, namespace wincrypt) and
// destroys it; MD5Hash and SHA1Hash hash data or rehash another hash's value;
// SSL3Hash carries the 36-byte MD5-then-SHA-1 value that is signed.
//
// Throws ZEM::XZEM, code 0xA0048210 (ZEM_E_GENERAL):
//   "Failed to create hash."           the handle could not be created
//   "Invalid rehash"                   the other hash's value could not be read,
//                                      was not 16 (MD5) or 20 (SHA-1) bytes, or
//                                      could not be fed in
//   "Failed to create SSL3 style hash" any failure building an SSL3Hash
// HashData and Value report failure by their result instead (the reason is
// in sys::GetLastError). A hash object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/crypto/hash.h"

namespace Sigilant {

class Hash {
public:
    Hash(wincrypt::HCRYPTPROV prov, wincrypt::ALG_ID alg);
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // For CryptSignHashW and CryptVerifySignatureW.
    wincrypt::HCRYPTHASH Handle() const { return hash_; }

    // Feeds bytes of any count; false when the services refuse them (after
    // the value was read or set, say).
    [[nodiscard]] bool HashData(const std::uint8_t* data, std::size_t size);
    // The value; reading it finishes the hash. Nothing when it cannot be read.
    std::optional<std::vector<std::uint8_t>> Value();

protected:
    // Creates the handle; throws XZEM with `failure` when it cannot.
    Hash(wincrypt::HCRYPTPROV prov, wincrypt::ALG_ID alg, const char16_t* failure);
    // Throws XZEM with `failure` unless the other's value is `size` bytes and
    // goes into this hash.
    void rehash(Hash& other, std::size_t size, const char16_t* failure);

private:
    wincrypt::HCRYPTHASH hash_ = 0;
};

class MD5Hash : public Hash {
public:
    static constexpr std::size_t kSize = 16;
    explicit MD5Hash(wincrypt::HCRYPTPROV prov);
    // The MD5 of the other hash's 16-byte value; reading it finishes the other.
    MD5Hash(wincrypt::HCRYPTPROV prov, Hash& other);
};

class SHA1Hash : public Hash {
public:
    static constexpr std::size_t kSize = 20;
    explicit SHA1Hash(wincrypt::HCRYPTPROV prov);
    // The SHA-1 of the other hash's 20-byte value; reading it finishes the other.
    SHA1Hash(wincrypt::HCRYPTPROV prov, Hash& other);
};

// Takes no data: its value is set at once to the MD5 value then the SHA-1
// value (reading them finishes both).
class SSL3Hash : public Hash {
public:
    static constexpr std::size_t kSize = MD5Hash::kSize + SHA1Hash::kSize;
    SSL3Hash(wincrypt::HCRYPTPROV prov, MD5Hash& md5, SHA1Hash& sha1);
};

}  // namespace Sigilant
