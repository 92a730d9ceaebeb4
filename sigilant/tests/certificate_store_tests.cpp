// Descriptions of certificate contexts, the user's "My" store and the
// certificate check, against certificates made here with OpenSSL's own API:
// a root in the user's Root store, intermediates in CA, leaves of every kind.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/exceptions.h"
#include "platform/crypto/store.h"
#include "sigilant/attribute_container.h"
#include "sigilant/certificate_check.h"
#include "sigilant/certificate_store.h"
#include "sigilant/key_blob.h"

namespace Sigilant {
namespace {

using namespace wincrypt;
namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using Name = std::vector<std::pair<const char*, const char*>>;  // OID or short name, value

constexpr long kDay = 24 * 60 * 60, kYear = 365 * kDay;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A certificate of `key` for `subject`, valid from `from` to `to` seconds
// from now, issued by `issuer` (self-signed for null) and signed by `signer`.
Bytes make_cert(const Name& subject, long from, long to, X509* issuer, EVP_PKEY* key, EVP_PKEY* signer, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : subject)
        EXPECT_EQ(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                             -1, -1, 0),
                  1);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    EXPECT_GT(X509_sign(x, signer, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(x);
    return out;
}

X509* parse(const Bytes& der) {
    const unsigned char* at = der.data();
    return d2i_X509(nullptr, &at, static_cast<long>(der.size()));
}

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

const Pki& pki() {
    static const Pki* p = new Pki;
    return *p;
}

// A context of its own for DER bytes, freed at the end of the scope.
class Ctx {
public:
    explicit Ctx(const Bytes& der) : c_(CertCreateCertificateContext(kEncoding, der.data(), der.size())) {
        EXPECT_NE(c_, nullptr);
    }
    explicit Ctx(PCCERT_CONTEXT c) : c_(c) {}
    ~Ctx() { CertFreeCertificateContext(c_); }
    Ctx(const Ctx&) = delete;
    PCCERT_CONTEXT get() const { return c_; }

private:
    PCCERT_CONTEXT c_;
};

Bytes der_of(PCCERT_CONTEXT c) { return Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); }

Bytes digest(const Bytes& data, const EVP_MD* md) {
    Bytes out(EVP_MD_get_size(md));
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    return out;
}

CertificateDescription describe(const Bytes& der) {
    const Ctx c(der);
    CertificateDescription d;
    EXPECT_TRUE(d.FromCertificate(c.get()));
    return d;
}

// A key blob holding a key container whose KeyID is `keyId`.
com::Ptr<OpaqueKeyBlobEx> key_blob(std::u16string_view keyId) {
    AttributeContainer container;
    container.Set(u"KeyID", keyId);
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(container.Serialize().view()), S_OK);
    return blob;
}

// Each test gets its own user folder, so the real user's stores are never seen.
class UserStores : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sigilant_store_tests.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("ZRV_HOME", (root_ / "user").c_str(), 1);
        setenv("ZRV_MACHINE_DIR", (root_ / "machine").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("ZRV_HOME");
        unsetenv("ZRV_MACHINE_DIR");
    }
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

    fs::path root_;
};

TEST(CertificateFromContext, GathersTheNineValues) {
    const CertificateDescription d = describe(pki().valid);
    EXPECT_EQ(d.Name, u"Alice");
    EXPECT_EQ(d.Issuer, u"ZRV Test CA");
    EXPECT_EQ(d.Subject, u"Alice Example");
    EXPECT_EQ(d.MD5, digest(pki().valid, EVP_md5()));
    EXPECT_EQ(d.SHA1, digest(pki().valid, EVP_sha1()));
    EXPECT_EQ(d.PublicKeyLength, u"1024");
    EXPECT_EQ(d.CommonName, u"Alice Example");
    // Most significant part last in the encoding, first in the text.
    EXPECT_EQ(d.DistinguishedName, u"E=alice@example.org, G=Alice, CN=Alice Example, O=Morvane Test, C=DE");
    EXPECT_EQ(d.Email, u"alice@example.org");

    // A root: issuer and subject are the same; absent attributes are empty.
    const CertificateDescription root = describe(pki().root);
    EXPECT_EQ(root.Issuer, u"ZRV Test Root");
    EXPECT_EQ(root.Subject, u"ZRV Test Root");
    EXPECT_EQ(root.Name, u"");
    EXPECT_EQ(root.Email, u"");
    EXPECT_EQ(root.PublicKeyLength, u"2048");
}

TEST(CertificateFromContext, TextReadsBackUnlessANameHoldsTheSeparator) {
    for (const Bytes* der : {&pki().valid, &pki().root, &pki().expired}) {
        const CertificateDescription d = describe(*der);
        const std::u16string text = d.ToText();
        ASSERT_FALSE(text.empty());
        CertificateDescription back;
        EXPECT_TRUE(back.FromText(text));
        EXPECT_EQ(back, d);
    }
    const CertificateDescription pipe = describe(pki().pipe);
    EXPECT_EQ(pipe.Subject, u"Pipe | Name");
    EXPECT_EQ(pipe.ToText(), u"");
    CertificateDescription back;
    EXPECT_FALSE(back.FromText(pipe.ToText()));
    EXPECT_FALSE(CertificateDescription{}.FromCertificate(nullptr));
}

TEST_F(UserStores, FindsByDescriptionAndEnumeratesInStoreOrder) {
    install(u"My", {pki().valid, pki().pipe, pki().expired});
    UsersCertificateStore store;
    ASSERT_TRUE(store.IsOpen());

    std::vector<Bytes> seen;
    for (PCCERT_CONTEXT c = store.Next(nullptr); c != nullptr; c = store.Next(c)) seen.push_back(der_of(c));
    EXPECT_EQ(seen.size(), 3u);
    for (const Bytes* der : {&pki().valid, &pki().pipe, &pki().expired}) {
        // Found even when its text cannot be written (the pipe subject).
        const Ctx found(store.FindCertificate(describe(*der)));
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(der_of(found.get()), *der);
    }

    struct Case {
        const char* what;
        CertificateDescription description;
    } cases[] = {
        {"not in My", describe(pki().future)},
        {"same hashes, another name",
         [] {
             CertificateDescription d = describe(pki().valid);
             d.Name = u"Bob";
             return d;
         }()},
        {"no hashes", CertificateDescription{}},
    };
    for (const Case& c : cases) EXPECT_EQ(store.FindCertificate(c.description), nullptr) << c.what;
}

TEST_F(UserStores, CloseOpenAndReopen) {
    UsersCertificateStore store;
    ASSERT_TRUE(store.IsOpen());
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    try {
        store.Close();
        FAIL() << "closed twice";
    } catch (const ZEM::XZEM& e) {
        EXPECT_EQ(e.description().view(), u"Certificate store never opened.");
        EXPECT_EQ(e.code(), ZEM::ZEM_E_GENERAL);
    }
    EXPECT_EQ(store.FindCertificate(describe(pki().valid)), nullptr);
    EXPECT_EQ(store.Next(nullptr), nullptr);

    struct OpenedTwice : CertificateStore {
        OpenedTwice() {
            for (int i = 0; i < 2; ++i)
                Attach(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My"));
        }
    };
    try {
        OpenedTwice twice;
        FAIL() << "opened twice";
    } catch (const ZEM::XZEM& e) {
        EXPECT_EQ(e.description().view(), u"Certificate store already open.");
        EXPECT_EQ(e.code(), ZEM::ZEM_E_GENERAL);
    }
}

TEST_F(UserStores, CheckCertificateMessages) {
    install_hierarchy();
    struct Case {
        const char* what;
        const Bytes& cert;
        bool usable;
        std::u16string message;
    } const cases[] = {
        {"valid", pki().valid, true, u""},
        {"the root itself", pki().root, true, u""},
        {"expired", pki().expired, false, u"Certificate has expired."},
        {"not yet valid", pki().future, false,
         u"Certificate not-before time/date is in the future, it is not yet valid."},
        {"untrusted root", pki().untrusted, false, u"Certificate doesn't have a trusted root."},
        // Time validity is checked before trust.
        {"expired and untrusted", pki().untrusted_expired, false, u"Certificate has expired."},
        {"missing intermediate", pki().orphan, false, u"Certificate chain is incomplete, and therefore untrusted."},
        // The leaf is in its period, its CA is not: a trust bit without a message of its own.
        {"expired intermediate", pki().under_expired_ca, false,
         u"Certificate is untrusted, the trust error code is 0x1."},
        {"leaf outlives its CA", pki().bad_nesting, false,
         u"Certificate has invalid date nesting between 'Outlives Its CA' and 'ZRV Test CA'."},
        {"CA outlives the root", pki().deep_bad_nesting, false,
         u"Certificate has invalid date nesting between 'ZRV Long CA' and 'ZRV Test Root'."},
    };
    for (const Case& c : cases) {
        const Ctx cert(c.cert);
        ZEM::String message(u"stale");
        EXPECT_EQ(CheckCertificate(cert.get(), message), c.usable) << c.what;
        EXPECT_EQ(std::u16string(message.view()), c.message) << c.what;
    }
}

TEST_F(UserStores, CheckCertificateOfAKeyBlob) {
    install_hierarchy();
    install(u"My", {pki().valid, pki().expired});
    struct Case {
        const char* what;
        std::u16string keyId;
        bool usable;
        std::u16string message;
    } const cases[] = {
        {"valid, in My", describe(pki().valid).ToText(), true, u""},
        {"expired, in My", describe(pki().expired).ToText(), false, u"Certificate has expired."},
        {"valid, not in My", describe(pki().untrusted).ToText(), false, u""},
        {"not a description", u"Ver= 2|Name= x|", false, u"Certificate ID couldn't be extracted from the key blob."},
        {"empty", u"", false, u"Certificate ID couldn't be extracted from the key blob."},
    };
    for (const Case& c : cases) {
        ZEM::String message(u"stale");
        EXPECT_EQ(CheckCertificate(key_blob(c.keyId).get(), message), c.usable) << c.what;
        EXPECT_EQ(std::u16string(message.view()), c.message) << c.what;
    }

    // A blob whose text is no key container at all.
    auto odd = com::make<OpaqueKeyBlobEx>();
    const BYTE three[] = {1, 2, 3};
    ASSERT_EQ(odd->SetData(three, 3), S_OK);
    ZEM::String message;
    EXPECT_FALSE(CheckCertificate(odd.get(), message));
    EXPECT_EQ(message.view(), u"Certificate ID couldn't be extracted from the key blob.");
}

}  // namespace
}  // namespace Sigilant
