// The default certificate in the registry: which key the value is read from,
// how an older version's value is carried over, caching and setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "sigilant/attribute_container.h"
#include "sigilant/default_certificate.h"
#include "sigilant/key_blob.h"
#include "sigilant/tests/pki_fixture.h"

namespace Sigilant {
namespace {

using namespace reg;
namespace fs = std::filesystem;

constexpr const char16_t* k53 = u"Software\\Morvane\\ZRV\\5.3\\Sigilant";
constexpr const char16_t* k52 = u"Software\\Morvane\\ZRV\\5.2\\Sigilant";
constexpr const char16_t* k51 = u"Software\\Morvane\\ZRV\\5.1\\Sigilant\\5.1";
// Where the oldest value is not: its key has an extra "\5.1" at the end.
constexpr const char16_t* k51Short = u"Software\\Morvane\\ZRV\\5.1\\Sigilant";

// What a key holds before a read: nothing (no key), the key alone, or the key with a value.
struct Slot {
    bool key = false;
    std::optional<std::u16string> value;
};
constexpr Slot kNone{};
Slot key_only() { return {true, std::nullopt}; }
Slot with(const char16_t* value) { return {true, std::u16string(value)}; }

void put(const char16_t* path, const Slot& slot) {
    if (!slot.key) return;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (slot.value) {
        std::vector<BYTE> data;
        for (char16_t c : *slot.value) {
            data.push_back(static_cast<BYTE>(c & 0xFF));
            data.push_back(static_cast<BYTE>(c >> 8));
        }
        data.insert(data.end(), {0, 0});
        ASSERT_EQ(RegSetValueExW(k, u"DefaultKeyID", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(k);
}

// The value as stored, or nothing when the key or value is missing.
std::optional<std::u16string> stored(const char16_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::u16string> out;
    if (RegQueryValueExW(k, u"DefaultKeyID", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(k, u"DefaultKeyID", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        std::u16string text;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
        out = text.substr(0, text.find(u'\0'));
    }
    RegCloseKey(k);
    return out;
}

const char16_t* kAnn =
    u"Ver= 1|Name= Ann|Issuer= Lab CA|Subject= Ann Smith|MD5= 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
    u"|SHA1= f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 00 01 02 03|PublicKeyLength= 2048|CommonName= Ann Smith"
    u"|DistinguishedName= CN=Ann Smith|Email= ann@lab.example|";
const char16_t* kBob =
    u"Ver= 1|Name= Bob|Issuer= Lab CA|Subject= Bob Jones|MD5= 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
    u"|SHA1= e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 ea eb ec ed ee ef 00 01 02 03|PublicKeyLength= 2048|CommonName= Bob Jones"
    u"|DistinguishedName= CN=Bob Jones|Email= |";

com::Ptr<OpaqueKeyBlobEx> key_blob(std::u16string_view keyId) {
    AttributeContainer container;
    container.Set(u"KeyID", keyId);
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(container.Serialize().view()), S_OK);
    return blob;
}

class DefaultKey : public fixtures::TempUserFolders {};

TEST_F(DefaultKey, ReadAndCarryOverTable) {
    struct Case {
        const char* what;
        Slot v53, v52, v51, v51Short;
        std::u16string read;
        std::optional<std::u16string> after53;  // the 5.3 value once read
    } const cases[] = {
        {"nothing anywhere", kNone, kNone, kNone, kNone, u"", std::nullopt},
        {"5.3 only", with(u"a"), kNone, kNone, kNone, u"a", u"a"},
        {"5.3 wins over 5.2", with(u"a"), with(u"b"), kNone, kNone, u"a", u"a"},
        {"5.2 carried over", kNone, with(u"b"), kNone, kNone, u"b", u"b"},
        {"5.2 wins over 5.1", kNone, with(u"b"), with(u"c"), kNone, u"b", u"b"},
        {"5.1 carried over", kNone, kNone, with(u"c"), kNone, u"c", u"c"},
        {"5.1 read only with the extra segment", kNone, kNone, kNone, with(u"d"), u"", std::nullopt},
        // The first key that opens decides, with or without the value.
        {"5.3 key without value", key_only(), with(u"b"), kNone, kNone, u"", std::nullopt},
        {"5.2 key without value", kNone, key_only(), with(u"c"), kNone, u"", std::nullopt},
        {"an empty 5.2 value is carried over", kNone, with(u""), with(u"c"), kNone, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path user = root_ / c.what;
        setenv("ZRV_HOME", user.c_str(), 1);
        put(k51Short, c.v51Short);
        put(k51, c.v51);
        put(k52, c.v52);
        put(k53, c.v53);
        EXPECT_EQ(DefaultCertificate::ReadFromRegistry(), c.read);
        EXPECT_EQ(stored(k53), c.after53);
        // The older keys are left as they were.
        EXPECT_EQ(stored(k52), c.v52.value);
        EXPECT_EQ(stored(k51), c.v51.value);
        // A second read finds the same, now from the 5.3 key.
        EXPECT_EQ(DefaultCertificate::ReadFromRegistry(), c.read);
    }
}

TEST_F(DefaultKey, CachedOnceThenSetAndCompared) {
    put(k52, with(kAnn));
    DefaultCertificate d;
    EXPECT_EQ(d.Text(), kAnn);
    // Later registry changes do not reach the cache.
    put(k53, with(kBob));
    EXPECT_EQ(d.Text(), kAnn);
    EXPECT_TRUE(d.IsDefault(key_blob(kAnn).get()));
    EXPECT_FALSE(d.IsDefault(key_blob(kBob).get()));
    // The blob's text is written anew before comparing: blanks around values do not count.
    std::u16string spaced(kAnn);
    spaced.replace(spaced.find(u"Name= Ann"), 9, u"Name=   Ann  ");
    EXPECT_TRUE(d.IsDefault(key_blob(spaced).get()));

    d.SetDefault(key_blob(kBob).get());
    EXPECT_EQ(d.Text(), kBob);
    EXPECT_TRUE(d.IsDefault(key_blob(kBob).get()));
    EXPECT_EQ(stored(k53), std::u16string(kBob));
    DefaultCertificate fresh;
    EXPECT_EQ(fresh.Text(), kBob);

    EXPECT_THROW(d.IsDefault(key_blob(u"Ver= 2|").get()), std::invalid_argument);
    EXPECT_THROW(d.SetDefault(key_blob(u"").get()), std::invalid_argument);
    EXPECT_EQ(d.Text(), kBob);
}

TEST_F(DefaultKey, NoDefaultIsNeverMatched) {
    DefaultCertificate d;
    EXPECT_EQ(d.Text(), u"");
    EXPECT_FALSE(d.IsDefault(key_blob(kAnn).get()));
    // With no default set, a blob is not even read.
    EXPECT_FALSE(d.IsDefault(key_blob(u"not a description").get()));
}

TEST_F(DefaultKey, RegistryFailuresGiveTheEmptyTextAndSkipWrites) {
    // A user folder that cannot be made: the hive can be neither read nor written.
    const fs::path blocker = root_ / "file";
    { std::ofstream(blocker) << "x"; }
    setenv("ZRV_HOME", (blocker / "user").c_str(), 1);
    DefaultCertificate d;
    EXPECT_EQ(d.Text(), u"");
    d.SetDefault(key_blob(kAnn).get());
    EXPECT_EQ(d.Text(), kAnn);
    EXPECT_EQ(stored(k53), std::nullopt);
}

}  // namespace
}  // namespace Sigilant
