// Certificates made with OpenSSL's own API (a root, intermediates, leaves of
// every kind) and a fixture that gives each test its own user folder with
// its own stores, for the tests of the certificate store and the keyring.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/store.h"
#include "platform/registry/registry.h"
#include "platform/crypto/tests/test_certs.h"
#include "sigilant/certificate_description.h"

namespace Sigilant::fixtures {

using namespace wincrypt;
namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using testcerts::Name;

using testcerts::kDay;
using testcerts::kYear;
inline constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using testcerts::make_cert;
using testcerts::parse;

// The hierarchy every test uses, made once: keys are slow to generate.
struct Pki {
    EVP_PKEY* root_key = EVP_RSA_gen(2048);
    EVP_PKEY* ca_key = EVP_RSA_gen(1024);
    EVP_PKEY* other_key = EVP_RSA_gen(1024);
    EVP_PKEY* leaf_key = EVP_RSA_gen(1024);
    Bytes root, ca, long_ca, expired_ca, other_root, missing_ca;
    Bytes valid, expired, future, untrusted, untrusted_expired, orphan, bad_nesting, deep_bad_nesting, pipe,
        under_expired_ca;

    Pki() {
        root = make_cert({{"C", "DE"}, {"O", "Morvane Test"}, {"CN", "ZRV Test Root"}}, -10 * kYear, 10 * kYear,
                         nullptr, root_key, root_key, 1);
        X509* root_x = parse(root);
        ca = make_cert({{"CN", "ZRV Test CA"}}, -5 * kYear, 5 * kYear, root_x, ca_key, root_key, 2);
        // Outlives the root that issued it.
        long_ca = make_cert({{"CN", "ZRV Long CA"}}, -5 * kYear, 11 * kYear, root_x, ca_key, root_key, 3);
        expired_ca = make_cert({{"CN", "ZRV Expired CA"}}, -5 * kYear, -kDay, root_x, ca_key, root_key, 4);
        other_root = make_cert({{"CN", "Someone Else's Root"}}, -kYear, kYear, nullptr, other_key, other_key, 5);
        missing_ca = make_cert({{"CN", "ZRV Missing CA"}}, -kYear, kYear, root_x, other_key, root_key, 6);
        X509* ca_x = parse(ca);
        X509* long_x = parse(long_ca);
        X509* expired_ca_x = parse(expired_ca);
        X509* other_x = parse(other_root);
        X509* missing_x = parse(missing_ca);
        const Name alice{{"C", "DE"},
                         {"O", "Morvane Test"},
                         {"2.5.4.3", "Alice Example"},
                         {"2.5.4.42", "Alice"},
                         {"1.2.840.113549.1.9.1", "alice@example.org"}};
        valid = make_cert(alice, -kDay, kYear, ca_x, leaf_key, ca_key, 10);
        expired = make_cert({{"CN", "Expired"}}, -kYear, -kDay, ca_x, leaf_key, ca_key, 11);
        future = make_cert({{"CN", "Future"}}, 10 * kDay, kYear, ca_x, leaf_key, ca_key, 12);
        untrusted = make_cert({{"CN", "Untrusted"}}, -kDay, kYear, other_x, leaf_key, other_key, 13);
        untrusted_expired = make_cert({{"CN", "Untrusted Expired"}}, -kYear, -kDay, other_x, leaf_key, other_key, 14);
        orphan = make_cert({{"CN", "Orphan"}}, -kDay, kYear, missing_x, leaf_key, other_key, 15);
        bad_nesting = make_cert({{"CN", "Outlives Its CA"}}, -kDay, 6 * kYear, ca_x, leaf_key, ca_key, 16);
        deep_bad_nesting = make_cert({{"CN", "Under Long CA"}}, -kDay, kYear, long_x, leaf_key, ca_key, 17);
        pipe = make_cert({{"O", "A, B & Co"}, {"CN", "Pipe | Name"}}, -kDay, kYear, ca_x, leaf_key, ca_key, 18);
        under_expired_ca = make_cert({{"CN", "Under Expired CA"}}, -kDay, kYear, expired_ca_x, leaf_key, ca_key, 19);
        for (X509* x : {root_x, ca_x, long_x, expired_ca_x, other_x, missing_x}) X509_free(x);
    }
};

inline const Pki& pki() {
    static const Pki* p = new Pki;
    return *p;
}

using testcerts::Ctx;

inline Bytes der_of(PCCERT_CONTEXT c) { return Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); }

inline Bytes digest(const Bytes& data, const EVP_MD* md) {
    Bytes out(EVP_MD_get_size(md));
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    return out;
}

inline CertificateDescription describe(const Bytes& der) {
    const Ctx c(der);
    CertificateDescription d;
    EXPECT_TRUE(d.FromCertificate(c.get()));
    return d;
}

// Each test gets its own user and machine folders (so its own stores and
// registry hives); the real ones are never touched. The machine has the
// key-cache policy an installer registers (no unlocked key is kept), so
// every signature shows the key's password prompt, as the signing dialog
// requires.
class TempUserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sigilant_tests.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("ZRV_HOME", (root_ / "user").c_str(), 1);
        setenv("ZRV_MACHINE_DIR", (root_ / "machine").c_str(), 1);
        reg::HKEY policy = nullptr;
        ASSERT_EQ(reg::RegCreateKeyExW(reg::HKEY_LOCAL_MACHINE, u"Software\\Policies\\Microsoft\\Cryptography", 0,
                                       nullptr, 0, reg::KEY_ALL_ACCESS, nullptr, &policy, nullptr),
                  0);
        const DWORD zero = 0;
        for (const char16_t* name : {u"PrivKeyCacheMaxItems", u"PrivKeyCachePurgeIntervalSeconds"})
            EXPECT_EQ(reg::RegSetValueExW(policy, name, 0, reg::REG_DWORD, reinterpret_cast<const reg::BYTE*>(&zero),
                                          sizeof zero),
                      0);
        reg::RegCloseKey(policy);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("ZRV_HOME");
        unsetenv("ZRV_MACHINE_DIR");
    }
    fs::path root_;
};

// ... and the certificates of the hierarchy where a test wants them.
class UserStores : public TempUserFolders {
protected:
    static void install(const char16_t* name, std::initializer_list<Bytes> certs) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
        ASSERT_NE(s, 0u);
        for (const Bytes& der : certs)
            EXPECT_TRUE(
                CertAddEncodedCertificateToStore(s, kEncoding, der.data(), der.size(), CERT_STORE_ADD_NEW, nullptr));
        EXPECT_TRUE(CertCloseStore(s, 0));
    }
    static void install_hierarchy() {
        install(u"Root", {pki().root});
        install(u"CA", {pki().ca, pki().long_ca, pki().expired_ca, pki().other_root});
    }
};

}  // namespace Sigilant::fixtures
