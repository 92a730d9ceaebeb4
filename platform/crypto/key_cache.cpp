// Map: reading the policy; the cache's entries and their order; the process's
// cache.
#include "platform/crypto/key_cache.h"

#include <list>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/folders.h"
#include "platform/sys/owned_mutex.h"

namespace wincrypt {
namespace {

constexpr const char16_t* kPolicyKey = u"Software\\Policies\\Microsoft\\Cryptography";
constexpr const char16_t* kMaxItemsValue = u"PrivKeyCacheMaxItems";
constexpr const char16_t* kPurgeIntervalValue = u"PrivKeyCachePurgeIntervalSeconds";

std::optional<DWORD> read_dword(reg::HKEY key, const char16_t* name) {
    DWORD type = reg::REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    const reg::LONG rc = reg::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<reg::BYTE*>(&value), &size);
    // Anything but a 4-byte REG_DWORD is no policy the administrator wrote.
    if (rc != ERROR_SUCCESS || type != reg::REG_DWORD || size != sizeof value) return std::nullopt;
    return value;
}

// Without the policy unlocked keys stay cached, and the signing dialog then
// refuses a High key as if it had no password; so the boot log says where
// the policy was looked for, once per machine folder, for whoever finds that
// refusal. The line is the framework's boot-log line (framework/exceptions.h),
// written here since this layer sits below the framework.
void report_missing_policy() {
    static std::mutex lock;
    static auto* reported = new std::string;  // the machine folder last reported; never destroyed
    const std::string folder = sys::machine_data_folder().string();
    {
        std::lock_guard guard(lock);
        if (folder == *reported) return;
        *reported = folder;
    }
    sys::write_stderr(sys::utf8_to_utf16(
        "ZEMBOOTLOG: No private-key cache policy: no REG_DWORD PrivKeyCacheMaxItems under HKEY_LOCAL_MACHINE\\"
        "Software\\Policies\\Microsoft\\Cryptography in the machine registry of " +
        folder + " ($ZRV_MACHINE_DIR), so up to " + std::to_string(kDefaultKeyCacheItems) +
        " unlocked private keys stay cached; registering libenrolla.so with zrv-regsvr sets the policy.\n"));
}

}  // namespace

KeyCachePolicy read_key_cache_policy() {
    KeyCachePolicy policy;
    reg::HKEY key = nullptr;
    // A hive that is missing, unreadable or damaged (ERROR_BADDB) leaves both
    // values absent: the defaults apply rather than failing every signature
    // over a file the user may not be able to repair.
    if (reg::RegOpenKeyExW(reg::HKEY_LOCAL_MACHINE, kPolicyKey, 0, reg::KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        policy.max_items = read_dword(key, kMaxItemsValue);
        policy.purge_seconds = read_dword(key, kPurgeIntervalValue);
        reg::RegCloseKey(key);
    }
    if (!policy.max_items) report_missing_policy();
    return policy;
}

struct KeyCache::Impl {
    struct Entry {
        std::string sha1;
        std::string key_file;  // the encrypted bytes the key was opened from
        RsaKey key;
        std::chrono::steady_clock::time_point unlocked;
        bool remembered;  // kept past the purge interval
    };

    sys::OwnedMutex lock;
    KeyCacheClock clock;
    std::list<Entry> entries;  // most recently used first

    // Drops what the policy no longer allows: keys past the purge interval,
    // then the least recently used beyond the room.
    void apply_locked(const KeyCachePolicy& policy) {
        lock.assert_held();
        if (policy.purge_seconds.value_or(0) != 0) {
            const auto now = clock();
            const std::chrono::seconds interval(*policy.purge_seconds);
            entries.remove_if([&](const Entry& e) { return !e.remembered && now - e.unlocked >= interval; });
        }
        const std::size_t room = policy.max_items ? *policy.max_items : kDefaultKeyCacheItems;
        while (entries.size() > room) entries.pop_back();
    }
};

KeyCache::KeyCache(KeyCacheClock clock) : impl_(std::make_unique<Impl>()) { set_clock(std::move(clock)); }
KeyCache::~KeyCache() = default;

void KeyCache::set_clock(KeyCacheClock clock) {
    std::lock_guard guard(impl_->lock);
    impl_->clock = clock ? std::move(clock) : KeyCacheClock(std::chrono::steady_clock::now);
}

std::optional<RsaKey> KeyCache::find(const std::string& sha1, const std::string& key_file,
                                     const KeyCachePolicy& policy) {
    std::lock_guard guard(impl_->lock);
    impl_->apply_locked(policy);
    auto& entries = impl_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->sha1 != sha1) continue;
        if (it->key_file != key_file) {
            // The file changed under us: the cached key is not the stored one.
            entries.erase(it);
            return std::nullopt;
        }
        entries.splice(entries.begin(), entries, it);
        return entries.front().key;
    }
    return std::nullopt;
}

void KeyCache::put(const std::string& sha1, const std::string& key_file, const RsaKey& key,
                   const KeyCachePolicy& policy, bool remembered) {
    std::lock_guard guard(impl_->lock);
    auto& entries = impl_->entries;
    entries.remove_if([&](const Impl::Entry& e) { return e.sha1 == sha1; });
    entries.push_front(Impl::Entry{sha1, key_file, key, impl_->clock(), remembered});
    impl_->apply_locked(policy);  // with no room the new key leaves at once
}

void KeyCache::erase(const std::string& sha1) {
    std::lock_guard guard(impl_->lock);
    impl_->entries.remove_if([&](const Impl::Entry& e) { return e.sha1 == sha1; });
}

std::size_t KeyCache::size() {
    std::lock_guard guard(impl_->lock);
    return impl_->entries.size();
}

KeyCache& process_key_cache() {
    static KeyCache* cache = new KeyCache;  // never destroyed: used until the process ends
    return *cache;
}

}  // namespace wincrypt
