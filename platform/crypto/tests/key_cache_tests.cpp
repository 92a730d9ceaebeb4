// Unlocked High keys cached as the machine's policy says: the policy is
// written to a temporary machine registry, the keys are acquired through
// CryptAcquireCertificatePrivateKey and every password prompt is counted.
#include <openssl/x509.h>

#include <chrono>
#include <map>
#include <optional>

#include "platform/crypto/key_cache.h"
#include "platform/crypto/tests/keys_fixture.h"
#include "platform/registry/registry.h"

using namespace wincrypt;
using namespace keytest;

namespace {

constexpr const char16_t* kPolicyKey = u"Software\\Policies\\Microsoft\\Cryptography";

struct Case {
    const char* name;
    std::optional<DWORD> max_items, purge_seconds;
    DWORD value_type;  // how the values are stored
    bool damaged_hive;
    // 'a' and 'b' acquire one of two High keys; '+' lets a second pass.
    const char* steps;
    int asked_a, asked_b;  // prompts expected per key
};

const Case kCases[] = {
    {"policy_zero_asks_every_time", 0, 0, reg::REG_DWORD, false, "aaa", 3, 0},
    {"absent_asks_once", std::nullopt, std::nullopt, reg::REG_DWORD, false, "aaa", 1, 0},
    {"absent_keeps_two_keys", std::nullopt, std::nullopt, reg::REG_DWORD, false, "abab", 1, 1},
    {"one_item_drops_the_first_for_the_second", 1, std::nullopt, reg::REG_DWORD, false, "aaba", 2, 1},
    {"one_item_keeps_the_last_used", 1, std::nullopt, reg::REG_DWORD, false, "abb", 1, 1},
    {"purge_interval_drops_old_keys", std::nullopt, 1, reg::REG_DWORD, false, "aa+a", 2, 0},
    {"zero_purge_interval_is_none", std::nullopt, 0, reg::REG_DWORD, false, "a+a", 1, 0},
    // A value of another type is no policy: the defaults apply.
    {"binary_values_count_as_absent", 0, 0, reg::REG_BINARY, false, "aa", 1, 0},
    // A damaged hive cannot hold a policy either.
    {"damaged_hive_counts_as_absent", std::nullopt, std::nullopt, reg::REG_DWORD, true, "aa", 1, 0},
};

class KeyCacheTest : public KeysTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        if (HasFatalFailure()) return;
        process_key_cache().set_clock([this] { return now_; });
    }
    void TearDown() override {
        process_key_cache().set_clock({});
        KeysTest::TearDown();
    }

    void write_policy(const Case& c) {
        fs::create_directories(dir_ / "machine");
        if (c.damaged_hive) {
            write_text(dir_ / "machine" / "machine-registry.db", "not a database, and not empty either");
            return;
        }
        reg::HKEY key = nullptr;
        ASSERT_EQ(reg::RegCreateKeyExW(reg::HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, reg::KEY_ALL_ACCESS, nullptr,
                                       &key, nullptr),
                  0);
        const std::pair<const char16_t*, std::optional<DWORD>> values[] = {{u"PrivKeyCacheMaxItems", c.max_items},
                                                                           {u"PrivKeyCachePurgeIntervalSeconds",
                                                                            c.purge_seconds}};
        for (const auto& [name, value] : values) {
            if (!value) continue;
            const DWORD data = *value;
            EXPECT_EQ(reg::RegSetValueExW(key, name, 0, c.value_type, reinterpret_cast<const reg::BYTE*>(&data),
                                          sizeof data),
                      0);
        }
        reg::RegCloseKey(key);
    }

    // A second signer with a High key saved in this process.
    PCCERT_CONTEXT second_signer() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* x = make_cert("Second Signer", key, ca_, ca_key_, 3);
        unsigned char* der = nullptr;
        const int length = i2d_X509(x, &der);
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(length));
        OPENSSL_free(der);
        X509_free(x);
        EXPECT_TRUE(save_private_key(cert, RsaKey::adopt(key), KeyProtection::High, u"key pass"))
            << std::hex << sys::GetLastError();
        return cert;
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_P(KeyCacheTest, PromptsFollowThePolicy) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(write_policy(c));
    const Ran imported = import("high");
    ASSERT_EQ(imported.code, 0) << imported.out;
    PCCERT_CONTEXT a = leaf_in_my();
    ASSERT_NE(a, nullptr);
    PCCERT_CONTEXT b = second_signer();
    ASSERT_NE(b, nullptr);

    std::map<PCCERT_CONTEXT, int> asked;
    set_password_prompt([&](const PasswordRequest& request, std::u16string& password) {
        ++asked[request.certificate];
        password = u"key pass";
        return true;
    });
    // The damaged hive's reason goes to the debugger output; keep it quiet.
    // Without the policy the boot log says where it was looked for.
    testing::internal::CaptureStderr();
    for (const char* step = c.steps; *step != 0; ++step) {
        if (*step == '+') {
            now_ += std::chrono::seconds(1);
            continue;
        }
        EXPECT_TRUE(sign_with(*step == 'a' ? a : b))
            << "step " << (step - c.steps) << ": " << std::hex << sys::GetLastError();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const bool policy = c.max_items && c.value_type == reg::REG_DWORD && !c.damaged_hive;
    const std::string looked =
        "ZEMBOOTLOG: No private-key cache policy: no REG_DWORD PrivKeyCacheMaxItems under "
        "HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Cryptography in the machine "
        "registry of " +
        (dir_ / "machine").string();
    EXPECT_EQ(said.find(looked) != std::string::npos, !policy) << said;
    EXPECT_EQ(asked[a], c.asked_a);
    EXPECT_EQ(asked[b], c.asked_b);
    CertFreeCertificateContext(a);
    CertFreeCertificateContext(b);
}

INSTANTIATE_TEST_SUITE_P(Policies, KeyCacheTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(KeysTest, ReplacedKeyFileIsNotAnsweredFromTheCache) {
    ASSERT_EQ(import("high").code, 0);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    std::u16string current = u"key pass";
    int asked = 0;
    set_password_prompt([&](const PasswordRequest&, std::u16string& password) {
        ++asked;
        password = current;
        return true;
    });
    ASSERT_TRUE(sign_with(cert));
    // Another process (zrv-keys) imports the key again under a new password.
    write_text(dir_ / "key-password", "new pass\n");
    ASSERT_EQ(import("high").code, 0);
    current = u"new pass";
    ASSERT_TRUE(sign_with(cert));
    EXPECT_EQ(asked, 2);
    // Removed files leave no key behind in the cache.
    ASSERT_TRUE(delete_private_key(cert));
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), error_of(CRYPT_E_NO_KEY_PROPERTY));
    CertFreeCertificateContext(cert);
}

}  // namespace
