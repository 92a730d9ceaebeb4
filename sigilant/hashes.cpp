/*
 * Wraps hash handles of the cryptography services so that a failed creation becomes an XZEM
 * exception and each handle is destroyed with its object. MD5Hash and SHA1Hash are fed through
 * HashData and finished by Value. Their rehashing constructors instead read another hash's value,
 * check its length and feed it into the fresh hash. SSL3Hash hashes nothing: it reads the MD5
 * value, then the SHA-1 value, and sets their concatenation as its own value. Both source hashes
 * must therefore hold all their data before an SSL3Hash is built.
 */
#include "sigilant/hashes.h"

#include <algorithm>
#include <utility>

#include "framework/exceptions.h"

namespace Sigilant {

namespace {

constexpr const char16_t* kCreateFailed = u"Failed to create hash.";
constexpr const char16_t* kInvalidRehash = u"Invalid rehash";
constexpr const char16_t* kSSL3Failed = u"Failed to create SSL3 style hash";

// Every failure carries the same general code with one of three fixed texts, so the text is the
// only way to tell them apart.
[[noreturn]] void fail(const char16_t* text) { throw ZEM::XZEM(ZEM::String(text), ZEM::ZEM_E_GENERAL); }

}  // namespace

Hash::Hash(wincrypt::HCRYPTPROV prov, wincrypt::ALG_ID alg) : Hash(prov, alg, kCreateFailed) {}

Hash::Hash(wincrypt::HCRYPTPROV prov, wincrypt::ALG_ID alg, const char16_t* failure) {
    if (!wincrypt::CryptCreateHash(prov, alg, 0, 0, &hash_)) {
        hash_ = 0;
        fail(failure);
    }
}

Hash::~Hash() {
    // A handle this object created is always known to the services, so
    // destroying it cannot fail in a way anyone could act on.
    if (hash_ != 0) wincrypt::CryptDestroyHash(hash_);
}

bool Hash::HashData(const std::uint8_t* data, std::size_t size) {
    // The call counts in 32 bits; larger inputs go in as several pieces.
    constexpr std::size_t kMaxPiece = 0x80000000u;
    do {
        // Example: 5 GiB goes in as pieces of 2 GiB, 2 GiB and 1 GiB. A size of zero still makes
        // one call with zero bytes, because the loop tests only after the first piece.
        std::size_t piece = std::min(size, kMaxPiece);
        if (!wincrypt::CryptHashData(hash_, data, static_cast<DWORD>(piece), 0)) return false;
        data += piece;
        size -= piece;
    } while (size > 0);
    return true;
}

std::optional<std::vector<std::uint8_t>> Hash::Value() {
    DWORD length = 0;
    // The first call passes no buffer and asks only for the length. The second call fills the
    // buffer, and the resize keeps only the bytes the service reports it wrote.
    if (!wincrypt::CryptGetHashParam(hash_, wincrypt::HP_HASHVAL, nullptr, &length, 0)) return std::nullopt;
    std::vector<std::uint8_t> value(length);
    if (!wincrypt::CryptGetHashParam(hash_, wincrypt::HP_HASHVAL, value.data(), &length, 0)) return std::nullopt;
    value.resize(length);
    return value;
}

void Hash::rehash(Hash& other, std::size_t size, const char16_t* failure) {
    std::optional<std::vector<std::uint8_t>> value = other.Value();
    // Three causes give the same text: the value cannot be read, its length is wrong (20 bytes
    // where MD5's 16 are required, say), or the services refuse the data.
    if (!value || value->size() != size || !HashData(value->data(), value->size())) fail(failure);
}

MD5Hash::MD5Hash(wincrypt::HCRYPTPROV prov) : Hash(prov, wincrypt::CALG_MD5) {}

MD5Hash::MD5Hash(wincrypt::HCRYPTPROV prov, Hash& other) : Hash(prov, wincrypt::CALG_MD5) {
    rehash(other, kSize, kInvalidRehash);
}

SHA1Hash::SHA1Hash(wincrypt::HCRYPTPROV prov) : Hash(prov, wincrypt::CALG_SHA1) {}

SHA1Hash::SHA1Hash(wincrypt::HCRYPTPROV prov, Hash& other) : Hash(prov, wincrypt::CALG_SHA1) {
    rehash(other, kSize, kInvalidRehash);
}

SSL3Hash::SSL3Hash(wincrypt::HCRYPTPROV prov, MD5Hash& md5, SHA1Hash& sha1)
    : Hash(prov, wincrypt::CALG_SSL3_SHAMD5, kSSL3Failed) {
    std::optional<std::vector<std::uint8_t>> first = md5.Value();
    std::optional<std::vector<std::uint8_t>> second = sha1.Value();
    if (!first || first->size() != MD5Hash::kSize || !second || second->size() != SHA1Hash::kSize) fail(kSSL3Failed);
    // The 36-byte value is the 16 MD5 bytes followed by the 20 SHA-1 bytes, in that order.
    std::vector<std::uint8_t> value = std::move(*first);
    value.insert(value.end(), second->begin(), second->end());
    if (!wincrypt::CryptSetHashParam(Handle(), wincrypt::HP_HASHVAL, value.data(), 0)) fail(kSSL3Failed);
}

}  // namespace Sigilant
