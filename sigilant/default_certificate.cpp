/*
 * Keeps the user's default signing certificate as a description text in a registry REG_SZ value
 * under HKEY_CURRENT_USER, converting it to and from little-endian UTF-16 bytes by hand. Process
 * hands out the single shared object. Text and IsDefault fill its cache through text_locked on
 * first use, under the object's mutex. SetDefault replaces the cache and writes the current key.
 * ReadFromRegistry tries the current key, then the older ones, and copies a value found in an
 * older key forward.
 */
#include "sigilant/default_certificate.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/registry/registry.h"
#include "sigilant/certificate_check.h"

namespace Sigilant {

namespace {

using namespace reg;

// A key's handle, closed whichever way the caller leaves.
class Key {
public:
    Key() = default;
    ~Key() {
        // Only a handle filled by a successful open or create is closed.
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::u16string path(std::u16string_view p) { return std::u16string(p); }

// The REG_SZ value's text up to its first zero; nothing when the value is
// missing, of another type or unreadable.
std::optional<std::u16string> read_text(HKEY key, const char16_t* name) {
    DWORD type = REG_NONE, size = 0;
    // The first query passes no buffer, so it only learns the type and the size in bytes.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::vector<BYTE> data(size);
    // A zero size skips the second read and yields the empty text.
    if (size > 0 && RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Bytes pair up low byte first, so 10 bytes give 5 code units; an odd last byte is dropped.
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // Without a zero, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find(u'\0'));
}

void write_current(const std::u16string& text) {
    Key key;
    const std::u16string current = path(DefaultCertificate::kCurrentKey);
    // Creates the key when it is missing; on failure nothing is written and nothing is reported.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, current.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, key.out(), nullptr) != ERROR_SUCCESS)
        return;
    std::vector<BYTE> data;
    // Each code unit is written low byte first, followed by a zero unit, so "AB" becomes 6 bytes.
    data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    const std::u16string name = path(DefaultCertificate::kValueName);
    // A failed write is skipped: the default is only a convenience.
    (void)RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

std::u16string blob_text(IOpaqueKeyBlobEx* keyBlob) {
    CertificateDescription description;
    if (!DescriptionFromKeyBlob(keyBlob, description))
        throw std::invalid_argument("the key blob's KeyID is not a certificate description");
    return description.ToText();
}

}  // namespace

DefaultCertificate& DefaultCertificate::Process() {
    static DefaultCertificate* process = new DefaultCertificate;  // used until exit, never destroyed
    return *process;
}

std::u16string DefaultCertificate::ReadFromRegistry() {
    // Tried newest first: current key, then 5.2, then 5.1.
    const std::u16string_view keys[] = {kCurrentKey, kKey52, kKey51};
    const std::u16string name = path(kValueName);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        Key key;
        const std::u16string p = path(keys[i]);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) continue;
        // The first key that opens decides, with or without the value.
        const std::optional<std::u16string> text = read_text(key.get(), name.c_str());
        if (!text) return {};
        // Only a value found in an older key (i above zero) is copied to the current key.
        if (i > 0) write_current(*text);
        return *text;
    }
    return {};
}

const std::u16string& DefaultCertificate::text_locked() {
    // loaded_ is set even for an empty result, so a missing value is not read again on each call;
    // callers hold lock_.
    if (!loaded_) {
        text_ = ReadFromRegistry();
        loaded_ = true;
    }
    return text_;
}

std::u16string DefaultCertificate::Text() {
    std::lock_guard g(lock_);
    return text_locked();
}

bool DefaultCertificate::IsDefault(IOpaqueKeyBlobEx* keyBlob) {
    std::lock_guard g(lock_);
    const std::u16string& current = text_locked();
    // An empty default matches nothing, and the blob is then never parsed, so nothing is thrown.
    if (current.empty()) return false;
    return blob_text(keyBlob) == current;
}

void DefaultCertificate::SetDefault(IOpaqueKeyBlobEx* keyBlob) {
    // The blob is parsed before locking, so a throw leaves both the cache and the registry
    // untouched.
    std::u16string text = blob_text(keyBlob);
    std::lock_guard g(lock_);
    loaded_ = true;
    text_ = std::move(text);
    // The cache holds the new text even when the registry write fails.
    write_current(text_);
}

}  // namespace Sigilant
