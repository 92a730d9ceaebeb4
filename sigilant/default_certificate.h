// The user's default signing certificate: a description text kept in the
// registry value "DefaultKeyID" (REG_SZ) under HKEY_CURRENT_USER
// "Software\Morvane\ZRV\5.3\Sigilant".
//
// An installation that has only an older version's key is carried over on
// the first read: when the 5.3 key does not open, the value is read from the
// 5.2 key, else from the 5.1 key (whose path ends in an extra "\5.1"), and a
// value found there is written to the 5.3 key at once.
//
// The text is read once and cached; SetDefault updates the cache and the 5.3
// value. Registry failures never throw: a failed read gives the empty text,
// a failed write is skipped. A key blob whose KeyID is not a valid
// description makes IsDefault (when a default is set) and SetDefault throw
// std::invalid_argument. Meant for the user-interface thread; the object
// locks itself all the same.
#pragma once

#include <mutex>
#include <string>

struct IOpaqueKeyBlobEx;

namespace Sigilant {

class DefaultCertificate {
public:
    static constexpr std::u16string_view kValueName = u"DefaultKeyID";
    static constexpr std::u16string_view kCurrentKey = u"Software\\Morvane\\ZRV\\5.3\\Sigilant";
    static constexpr std::u16string_view kKey52 = u"Software\\Morvane\\ZRV\\5.2\\Sigilant";
    static constexpr std::u16string_view kKey51 = u"Software\\Morvane\\ZRV\\5.1\\Sigilant\\5.1";

    // The one the extension uses, for the whole process.
    static DefaultCertificate& Process();

    // The default description text, read from the registry on first use.
    std::u16string Text();
    // True when the blob's description, written anew, is the default text.
    bool IsDefault(IOpaqueKeyBlobEx* keyBlob);
    void SetDefault(IOpaqueKeyBlobEx* keyBlob);

    // One read of the registry with the carrying-over above, uncached.
    static std::u16string ReadFromRegistry();

private:
    const std::u16string& text_locked();

    std::mutex lock_;
    bool loaded_ = false;
    std::u16string text_;
};

}  // namespace Sigilant
