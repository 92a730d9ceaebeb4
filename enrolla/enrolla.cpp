// Enrolla: switches off the caching of unlocked private keys for the whole
// machine, once, when an installer registers the library. Its only export is
// the registration entry; the policy stays when the library goes.
#include "platform/com/hresult.h"
#include "platform/registry/registry.h"

namespace {

using namespace reg;

constexpr char16_t kPolicyKey[] = u"Software\\Policies\\Microsoft\\Cryptography";
constexpr char16_t kMaxItems[] = u"PrivKeyCacheMaxItems";
constexpr char16_t kPurgeInterval[] = u"PrivKeyCachePurgeIntervalSeconds";

// Not yet zero until read as zero.
constexpr DWORD kUnread = 99;

// Only a REG_DWORD is the policy: four zero bytes of another type are no
// policy to the key cache (platform/crypto/key_cache.h), so they are not yet 0.
DWORD read_dword(HKEY key, const char16_t* name) {
    DWORD type = REG_NONE, value = kUnread, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return kUnread;
    return value;
}

bool write_zero(HKEY key, const char16_t* name) {
    const DWORD zero = 0;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero) == ERROR_SUCCESS;
}

}  // namespace

// S_OK when the policy is in place afterwards; E_ACCESSDENIED otherwise,
// with whatever was written left as it is.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    bool ok = true;
    // Already in place: nothing is written, so a machine hive set up once
    // may be read-only afterwards.
    if (read_dword(key, kMaxItems) != 0 || read_dword(key, kPurgeInterval) != 0)
        ok = write_zero(key, kMaxItems) && write_zero(key, kPurgeInterval);
    RegCloseKey(key);
    return ok ? S_OK : E_ACCESSDENIED;
}
