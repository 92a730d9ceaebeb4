// The process's cache of unlocked private keys, under the machine's
// private-key cache policy.
//
// Opening a stored key costs a password (High) or a key derivation
// (Medium), so an unlocked key is kept in memory for the next acquisition
// of the same certificate, unless the machine says otherwise. The machine decides how far, with two
// REG_DWORD values under HKEY_LOCAL_MACHINE
// "Software\Policies\Microsoft\Cryptography", read anew at every acquisition:
//   PrivKeyCacheMaxItems              how many unlocked keys stay cached; 0
//                                     keeps none, so a High key asks for its
//                                     password at every acquisition
//   PrivKeyCachePurgeIntervalSeconds  a cached key unlocked longer ago than
//                                     this is dropped; 0 means no interval
// A value that is missing, not a 4-byte REG_DWORD, or in a hive that cannot be
// read counts as absent: kDefaultKeyCacheItems keys, no interval. The least
// recently used key goes first when there is no room. Without
// PrivKeyCacheMaxItems a "ZEMBOOTLOG: " line on standard error says where the
// policy was looked for (once per machine folder and process).
//
// A cached key is tied to the key file's bytes it was opened from, so a key
// file replaced or removed (by this process or another) is never answered
// from the cache. Keys live in this process's memory only.
//
// Nothing throws but std::bad_alloc. Every call may come from any thread; one
// lock guards the cache and no call runs a prompt or reads a file under it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/crypto/key.h"

namespace wincrypt {

// When the policy says nothing: enough for a user who signs with a few
// certificates in one session, few enough that a forgotten process holds
// little.
constexpr std::size_t kDefaultKeyCacheItems = 8;

struct KeyCachePolicy {
    std::optional<DWORD> max_items;      // PrivKeyCacheMaxItems
    std::optional<DWORD> purge_seconds;  // PrivKeyCachePurgeIntervalSeconds
};

// The policy as the machine's registry holds it now.
KeyCachePolicy read_key_cache_policy();

using KeyCacheClock = std::function<std::chrono::steady_clock::time_point()>;

class KeyCache {
public:
    explicit KeyCache(KeyCacheClock clock = std::chrono::steady_clock::now);
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // The key cached for the certificate `sha1` when it was opened from
    // exactly `key_file` and the policy still allows it; it becomes the most
    // recently used. Applies the policy first (drops what it no longer allows).
    std::optional<RsaKey> find(const std::string& sha1, const std::string& key_file, const KeyCachePolicy& policy);
    // Keeps a key just opened from `key_file`, when the policy allows any; a
    // remembered one is not dropped by the purge interval.
    void put(const std::string& sha1, const std::string& key_file, const RsaKey& key, const KeyCachePolicy& policy,
             bool remembered = false);
    // Forgets the certificate's key (its files are changing).
    void erase(const std::string& sha1);
    std::size_t size();

    // Replaces the clock; an empty function restores the steady clock.
    void set_clock(KeyCacheClock clock);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The cache CryptAcquireCertificatePrivateKey uses.
KeyCache& process_key_cache();

}  // namespace wincrypt
