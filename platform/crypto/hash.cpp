// Map: the handle table; contexts and keys; hash objects; signing and
// verifying.
#include "platform/crypto/hash.h"
#include "platform/crypto/failure.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/crypto/md5.h"
#include "platform/sys/errors.h"

namespace wincrypt {
namespace {

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

// ---- Handle table -------------------------------------------------------
// Handles are numbers handed out once, never addresses, so a destroyed or
// made-up handle is reported instead of being dereferenced.

struct Provider {
    // CryptSignHashW holds it from the key check to the finished signature, so only one thread
    // runs unlock and stores the opened key.
    std::mutex mutex;    // held while a deferred key opens, which may take a person's minutes
    RsaKey key;          // empty for a verification context and for a deferred key not yet open
    RsaKey public_key;   // of a deferred key
    KeyUnlock unlock;    // of a deferred key; dropped once it opened
    // It stays 0 for a verification context, and 0 never equals AT_KEYEXCHANGE or AT_SIGNATURE, so
    // signing with such a context fails with NTE_NO_KEY.
    DWORD key_spec = 0;
};

struct Key {
    RsaKey key;
};

// MD5 sets md5 and SHA-1 sets ctx. The SSL3 hash sets neither, so it only ever gets a value from
// CryptSetHashParam.
struct Hash {
    ALG_ID alg = 0;
    // Holding the provider keeps its key alive after CryptReleaseContext removes the handle.
    std::shared_ptr<Provider> provider;
    std::optional<Md5> md5;                  // CALG_MD5, computed here
    EVP_MD_CTX* ctx = nullptr;               // CALG_SHA1
    std::optional<std::vector<BYTE>> value;  // set once finished
    ~Hash() { EVP_MD_CTX_free(ctx); }
};

using Object = std::variant<std::shared_ptr<Provider>, std::shared_ptr<Key>, std::shared_ptr<Hash>>;

// Lookups hand out shared_ptr copies, so an object in use survives a concurrent remove of its
// handle.
class Table {
public:
    std::uintptr_t add(Object object) {
        std::lock_guard lock(mutex_);
        // The counter is incremented first, so 0 is never a handle, and a closed handle's number
        // is never given out again.
        std::uintptr_t handle = ++last_;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // The object of a live handle of type T, else null.
    template <class T>
    std::shared_ptr<T> find(std::uintptr_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        // A handle of another type gives null. For example, a hash handle passed as a provider
        // becomes ERROR_INVALID_HANDLE.
        auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
        return object != nullptr ? *object : nullptr;
    }
    template <class T>
    bool remove(std::uintptr_t handle) {
        // Locals are destroyed in reverse order, so the lock is released before this last
        // reference runs the object's destructor.
        std::shared_ptr<T> object;  // released after the lock
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end() || !std::holds_alternative<std::shared_ptr<T>>(it->second)) return false;
        object = std::get<std::shared_ptr<T>>(std::move(it->second));
        objects_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    std::uintptr_t last_ = 0;
    std::unordered_map<std::uintptr_t, Object> objects_;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be closed during exit
    return *t;
}

// ---- Algorithms ---------------------------------------------------------

constexpr DWORD kMd5Size = 16, kSha1Size = 20, kSsl3Size = kMd5Size + kSha1Size;

// 0 marks an algorithm this provider lacks, which is how CryptCreateHash rejects it.
DWORD hash_size(ALG_ID alg) {
    switch (alg) {
        case CALG_MD5: return kMd5Size;
        case CALG_SHA1: return kSha1Size;
        case CALG_SSL3_SHAMD5: return kSsl3Size;
        default: return 0;
    }
}

// True for a hash that takes data; the SSL3 hash never does: its caller
// sets its value.
bool takes_data(const Hash& hash) { return hash.md5 || hash.ctx != nullptr; }

// Finishes the hash if it is still taking data.
BOOL finish(Hash& hash) {
    // A value read earlier or set by CryptSetHashParam counts as finished, so calling this again
    // is harmless.
    if (hash.value) return 1;
    if (!takes_data(hash)) return fail(NTE_BAD_HASH_STATE);  // SSL3 hash with no value set
    if (hash.md5) {
        std::vector<BYTE> value(Md5::kSize);
        hash.md5->finish(value.data());
        hash.value = std::move(value);
        return 1;
    }
    // The buffer is sized for any digest and then cut to what OpenSSL wrote, 20 bytes for SHA-1.
    std::vector<BYTE> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.ctx, value.data(), &length) != 1) return fail_openssl(NTE_FAIL);
    value.resize(length);
    hash.value = std::move(value);
    return 1;
}

// Turns one byte order into the other. For example, {0x01, 0x02, 0x03} becomes {0x03, 0x02, 0x01}.
void reverse_into(const BYTE* from, std::size_t length, BYTE* to) { std::reverse_copy(from, from + length, to); }

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// A context for one PKCS #1 v1.5 operation, initialised by `init`; with
// DigestInfo for `md` unless md is null.
PkeyCtx pkcs1_context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), const EVP_MD* md) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free);
    // Any failed step yields an empty context, which the callers report as NTE_FAIL.
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return PkeyCtx(nullptr, &EVP_PKEY_CTX_free);
    // With a digest set, OpenSSL wraps the hash value in that digest's DigestInfo before padding.
    if (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return PkeyCtx(nullptr, &EVP_PKEY_CTX_free);
    return ctx;
}

// The digest whose DigestInfo goes into the signature, null for a bare value.
const EVP_MD* digest_info_of(ALG_ID alg, DWORD flags) {
    // CRYPT_NOHASHOID wins even for MD5 and SHA-1, so the bare value is signed.
    if ((flags & CRYPT_NOHASHOID) != 0) return nullptr;
    switch (alg) {
        case CALG_MD5: return EVP_md5();
        case CALG_SHA1: return EVP_sha1();
        default: return nullptr;  // the SSL3 hash has no OID
    }
}

}  // namespace

// ---- Contexts and keys --------------------------------------------------

BOOL CryptAcquireContextW(HCRYPTPROV* prov, const char16_t* container, const char16_t* provider, DWORD provType,
                          DWORD flags) {
    // *prov is set to 0 only after the null check, so every later failure leaves 0 in it.
    if (prov == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *prov = 0;
    if (provType != PROV_RSA_FULL) return fail(NTE_BAD_TYPE);
    // Named containers and providers belong to the key store; a context
    // without keys is all hashing and verifying need.
    if (flags != CRYPT_VERIFYCONTEXT || container != nullptr || provider != nullptr) return fail(NTE_BAD_FLAGS);
    *prov = table().add(std::make_shared<Provider>());
    return 1;
}

BOOL acquire_key_context(const RsaKey& key, DWORD keySpec, HCRYPTPROV* prov) {
    if (prov == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *prov = 0;
    if (!key) return fail(NTE_BAD_KEY);
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return fail(NTE_BAD_FLAGS);
    auto provider = std::make_shared<Provider>();
    provider->key = key;
    provider->key_spec = keySpec;
    *prov = table().add(std::move(provider));
    return 1;
}

BOOL acquire_deferred_key_context(const RsaKey& publicKey, KeyUnlock unlock, DWORD keySpec, HCRYPTPROV* prov) {
    if (prov == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *prov = 0;
    if (!publicKey || !unlock) return fail(NTE_BAD_KEY);
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return fail(NTE_BAD_FLAGS);
    auto provider = std::make_shared<Provider>();
    provider->public_key = publicKey;
    provider->unlock = std::move(unlock);
    provider->key_spec = keySpec;
    *prov = table().add(std::move(provider));
    return 1;
}

// Only a provider handle is accepted here. Hashes created from it keep their own reference to it.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    if (flags != 0) return fail(NTE_BAD_FLAGS);
    if (!table().remove<Provider>(prov)) return fail(ERROR_INVALID_HANDLE);
    return 1;
}

BOOL import_public_key(HCRYPTPROV prov, const RsaKey& key, HCRYPTKEY* out) {
    if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *out = 0;
    // The provider is only checked to exist; the key handle isn't tied to it afterwards.
    if (!table().find<Provider>(prov)) return fail(ERROR_INVALID_HANDLE);
    if (!key) return fail(NTE_BAD_KEY);
    auto object = std::make_shared<Key>();
    object->key = key;
    *out = table().add(std::move(object));
    return 1;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    if (!table().remove<Key>(key)) return fail(ERROR_INVALID_HANDLE);
    return 1;
}

// ---- Hash objects -------------------------------------------------------

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY hashKey, DWORD flags, HCRYPTHASH* out) {
    if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *out = 0;
    auto provider = table().find<Provider>(prov);
    if (!provider) return fail(ERROR_INVALID_HANDLE);
    if (flags != 0) return fail(NTE_BAD_FLAGS);
    if (hash_size(alg) == 0) return fail(NTE_BAD_ALGID);
    if (hashKey != 0) return fail(NTE_BAD_KEY);  // none of these is a keyed hash
    auto hash = std::make_shared<Hash>();
    hash->alg = alg;
    hash->provider = std::move(provider);
    // CALG_SSL3_SHAMD5 gets neither engine, which is how takes_data tells it apart.
    if (alg == CALG_MD5) {
        hash->md5.emplace();
    } else if (alg == CALG_SHA1) {
        hash->ctx = EVP_MD_CTX_new();
        // On failure the local hash's destructor frees ctx and no handle is issued.
        if (hash->ctx == nullptr || EVP_DigestInit_ex(hash->ctx, EVP_sha1(), nullptr) != 1)
            return fail_openssl(NTE_FAIL);
    }
    *out = table().add(std::move(hash));
    return 1;
}

BOOL CryptHashData(HCRYPTHASH handle, const BYTE* data, DWORD length, DWORD flags) {
    auto hash = table().find<Hash>(handle);
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    // CRYPT_USERDATA is accepted and has no effect.
    if ((flags & ~CRYPT_USERDATA) != 0) return fail(NTE_BAD_FLAGS);
    if (!takes_data(*hash)) return fail(NTE_BAD_ALGID);
    if (hash->value) return fail(NTE_BAD_HASH_STATE);
    // An empty update succeeds even with null data and leaves the hash open.
    if (length == 0) return 1;
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (hash->md5) {
        hash->md5->update(data, length);
        return 1;
    }
    if (EVP_DigestUpdate(hash->ctx, data, length) != 1) return fail_openssl(NTE_FAIL);
    return 1;
}

BOOL CryptGetHashParam(HCRYPTHASH handle, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
    auto hash = table().find<Hash>(handle);
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    if (flags != 0) return fail(NTE_BAD_FLAGS);
    if (length == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DWORD word = 0;
    const BYTE* from = nullptr;
    DWORD size = 0;
    switch (param) {
        case HP_ALGID:
        case HP_HASHSIZE:
            word = param == HP_ALGID ? hash->alg : hash_size(hash->alg);
            from = reinterpret_cast<const BYTE*>(&word);
            size = sizeof word;
            break;
        // The size comes from the algorithm, so a length query never finishes the hash.
        case HP_HASHVAL: size = hash_size(hash->alg); break;
        default: return fail(NTE_BAD_TYPE);
    }
    if (data == nullptr) {
        *length = size;
        return 1;
    }
    // Example: SHA-1 with *length 16 gives ERROR_MORE_DATA, sets *length to 20 and leaves the hash
    // still taking data.
    if (*length < size) {
        *length = size;
        return fail(sys::ERROR_MORE_DATA);
    }
    if (param == HP_HASHVAL) {
        // Only a real copy of HP_HASHVAL finishes the hash. After that, CryptHashData fails with
        // NTE_BAD_HASH_STATE.
        if (!finish(*hash)) return 0;
        from = hash->value->data();
    }
    std::memcpy(data, from, size);
    *length = size;
    return 1;
}

BOOL CryptSetHashParam(HCRYPTHASH handle, DWORD param, const BYTE* data, DWORD flags) {
    auto hash = table().find<Hash>(handle);
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    if (flags != 0) return fail(NTE_BAD_FLAGS);
    if (param != HP_HASHVAL) return fail(NTE_BAD_TYPE);
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // Reads exactly hash_size bytes from data (36 for SSL3), replacing any earlier value. For MD5
    // or SHA-1 this also closes the hash to further data.
    hash->value.emplace(data, data + hash_size(hash->alg));
    return 1;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    if (!table().remove<Hash>(hash)) return fail(ERROR_INVALID_HANDLE);
    return 1;
}

// ---- Signing and verifying ----------------------------------------------

BOOL CryptSignHashW(HCRYPTHASH handle, DWORD keySpec, const char16_t* /*description*/, DWORD flags, BYTE* signature,
                    DWORD* length) {
    auto hash = table().find<Hash>(handle);
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    if ((flags & ~CRYPT_NOHASHOID) != 0) return fail(NTE_BAD_FLAGS);
    if (length == nullptr) return fail(ERROR_INVALID_PARAMETER);
    Provider& provider = *hash->provider;
    // The lock is held across unlock, which may wait on a password prompt, so other signers on
    // this provider wait too.
    std::lock_guard lock(provider.mutex);
    // After a successful unlock, key is set and unlock cleared, so later calls take the ordinary
    // path.
    const bool deferred = !provider.key && provider.unlock;
    // A wrong key specification, or a context without a private key, gives NTE_NO_KEY.
    if (provider.key_spec != keySpec || (!deferred && (!provider.key || !provider.key.has_private())))
        return fail(NTE_NO_KEY);
    // The modulus length in bytes, for example 256 for a 2048-bit key. A deferred context takes it
    // from the public key so a length query doesn't unlock.
    const auto size = static_cast<DWORD>((deferred ? provider.public_key : provider.key).size_bytes());
    if (signature == nullptr) {
        *length = size;
        return 1;
    }
    if (*length < size) {
        *length = size;
        return fail(sys::ERROR_MORE_DATA);
    }
    if (deferred) {
        RsaKey opened;
        // The unlock function's own last error is what the caller sees.
        if (!provider.unlock(opened)) return 0;
        // The buffer was checked against the public key's length, so an opened key of another
        // length is refused.
        if (!opened.has_private() || opened.size_bytes() != provider.public_key.size_bytes()) return fail(NTE_BAD_KEY);
        provider.key = std::move(opened);
        provider.unlock = nullptr;
    }
    // Finishing after the unlock means a failed unlock leaves the hash open for another attempt.
    if (!finish(*hash)) return 0;
    PkeyCtx ctx = pkcs1_context(provider.key.get(), EVP_PKEY_sign_init, digest_info_of(hash->alg, flags));
    if (!ctx) return fail_openssl(NTE_FAIL);
    std::vector<BYTE> big_endian(size);
    std::size_t written = big_endian.size();
    // A PKCS #1 v1.5 signature is exactly the modulus length; anything else is treated as a
    // failure.
    if (EVP_PKEY_sign(ctx.get(), big_endian.data(), &written, hash->value->data(), hash->value->size()) != 1 ||
        written != size)
        return fail_openssl(NTE_FAIL);
    reverse_into(big_endian.data(), written, signature);
    *length = size;
    return 1;
}

BOOL CryptVerifySignatureW(HCRYPTHASH handle, const BYTE* signature, DWORD length, HCRYPTKEY pubKey,
                           const char16_t* /*description*/, DWORD flags) {
    auto hash = table().find<Hash>(handle);
    if (!hash) return fail(ERROR_INVALID_HANDLE);
    auto key = table().find<Key>(pubKey);
    if (!key) return fail(ERROR_INVALID_HANDLE);
    if ((flags & ~CRYPT_NOHASHOID) != 0) return fail(NTE_BAD_FLAGS);
    // A null signature is let through only with length 0, which the modulus-length check then
    // judges.
    if (signature == nullptr && length != 0) return fail(ERROR_INVALID_PARAMETER);
    // Only a signature as long as the modulus can be one made with this key.
    if (length != static_cast<DWORD>(key->key.size_bytes())) return fail(NTE_BAD_SIGNATURE);
    // The hash is finished before verifying, so it takes no more data even if verification fails.
    if (!finish(*hash)) return 0;
    PkeyCtx ctx = pkcs1_context(key->key.get(), EVP_PKEY_verify_init, digest_info_of(hash->alg, flags));
    if (!ctx) return fail_openssl(NTE_FAIL);
    std::vector<BYTE> big_endian(length);
    reverse_into(signature, length, big_endian.data());
    // Both a mismatch and an OpenSSL error become NTE_BAD_SIGNATURE, with OpenSSL's queue cleared.
    if (EVP_PKEY_verify(ctx.get(), big_endian.data(), big_endian.size(), hash->value->data(), hash->value->size()) != 1)
        return fail_openssl(NTE_BAD_SIGNATURE);
    return 1;
}

}  // namespace wincrypt
