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
#include "sigilant/tests/pki_fixture.h"

namespace Sigilant {
namespace {

using namespace wincrypt;
using namespace fixtures;

// A key blob holding a key container whose KeyID is `keyId`.
com::Ptr<OpaqueKeyBlobEx> key_blob(std::u16string_view keyId) {
    // Only KeyID is set; the container's serialized text becomes the blob's text, which is where
    // the key-blob check below looks for the certificate description.
    AttributeContainer container;
    container.Set(u"KeyID", keyId);
    auto blob = com::make<OpaqueKeyBlobEx>();
    // EXPECT, not ASSERT: gtest's fatal assertions work only in functions returning void, so a
    // failed set_text is recorded and the blob is still returned.
    EXPECT_EQ(blob->set_text(container.Serialize().view()), S_OK);
    return blob;
}

TEST(CertificateFromContext, GathersTheNineValues) {
    // Each field is compared with a value worked out on its own: the hashes through OpenSSL
    // digests of the same DER, the rest as literal text.
    const CertificateDescription d = describe(pki().valid);
    EXPECT_EQ(d.Name, u"Alice");
    EXPECT_EQ(d.Issuer, u"ZRV Test CA");
    EXPECT_EQ(d.Subject, u"Alice Example");
    EXPECT_EQ(d.MD5, digest(pki().valid, EVP_md5()));
    EXPECT_EQ(d.SHA1, digest(pki().valid, EVP_sha1()));
    EXPECT_EQ(d.PublicKeyLength, u"1024");
    // Name matches the G attribute of the distinguished name, while CommonName and Subject both
    // carry the CN value.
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
    // Each description is written with ToText, read into an empty one with FromText and must
    // compare equal field for field, so no value is lost in the text form.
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
    // The subject holds '|', so ToText writes nothing rather than a text whose fields could not be
    // split apart again.
    EXPECT_EQ(pipe.ToText(), u"");
    CertificateDescription back;
    // FromText refuses that empty text and FromCertificate refuses a null context, both by
    // returning false.
    EXPECT_FALSE(back.FromText(pipe.ToText()));
    EXPECT_FALSE(CertificateDescription{}.FromCertificate(nullptr));
}

TEST_F(UserStores, FindsByDescriptionAndEnumeratesInStoreOrder) {
    install(u"My", {pki().valid, pki().pipe, pki().expired});
    UsersCertificateStore store;
    ASSERT_TRUE(store.IsOpen());

    std::vector<Bytes> seen;
    // Next works as an enumerator: nullptr asks for the first certificate, and each context it
    // returns is passed back to get the next one, until nullptr ends the loop; only the DER bytes
    // are kept.
    for (PCCERT_CONTEXT c = store.Next(nullptr); c != nullptr; c = store.Next(c)) seen.push_back(der_of(c));
    EXPECT_EQ(seen.size(), 3u);
    for (const Bytes* der : {&pki().valid, &pki().pipe, &pki().expired}) {
        // Found even when its text cannot be written (the pipe subject).
        const Ctx found(store.FindCertificate(describe(*der)));
        ASSERT_NE(found.get(), nullptr);
        // Comparing the DER shows the lookup returned this very certificate, not another one with
        // matching names.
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
             // Only Name differs from the installed certificate, so the lookup must compare more
             // than the MD5 and SHA1 values to refuse it.
             d.Name = u"Bob";
             return d;
         }()},
        {"no hashes", CertificateDescription{}},
    };
    // Each case must miss; the streamed text names the case that did not.
    for (const Case& c : cases) EXPECT_EQ(store.FindCertificate(c.description), nullptr) << c.what;
}

TEST_F(UserStores, CloseOpenAndReopen) {
    UsersCertificateStore store;
    ASSERT_TRUE(store.IsOpen());
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    try {
        // A second Close throws instead of doing nothing; the catch checks both its text and its
        // code.
        store.Close();
        FAIL() << "closed twice";
    } catch (const ZEM::XZEM& e) {
        EXPECT_EQ(e.description().view(), u"Certificate store never opened.");
        EXPECT_EQ(e.code(), ZEM::ZEM_E_GENERAL);
    }
    // A closed store answers lookups and enumeration with nullptr rather than throwing.
    EXPECT_EQ(store.FindCertificate(describe(pki().valid)), nullptr);
    EXPECT_EQ(store.Next(nullptr), nullptr);

    struct OpenedTwice : CertificateStore {
        OpenedTwice() {
            // The second Attach throws while a handle is still held, so the exception leaves the
            // constructor, twice is never built, and the catch below must see it.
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
    // The hierarchy supplies the root and intermediates that chains are built through; every leaf
    // in the table is checked against it.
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
        // The message starts out non-empty, so the test sees that CheckCertificate overwrites it,
        // even with the empty string for a usable certificate.
        ZEM::String message(u"stale");
        EXPECT_EQ(CheckCertificate(cert.get(), message), c.usable) << c.what;
        EXPECT_EQ(std::u16string(message.view()), c.message) << c.what;
    }
}

TEST_F(UserStores, CheckCertificateOfAKeyBlob) {
    install_hierarchy();
    // Only valid and expired go into My; the untrusted leaf's description names a certificate the
    // store does not hold.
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
    // A description whose certificate is not in My gives false with an empty message, while a key
    // ID that is not description text, or is empty, gets the extraction message.
    for (const Case& c : cases) {
        ZEM::String message(u"stale");
        EXPECT_EQ(CheckCertificate(key_blob(c.keyId).get(), message), c.usable) << c.what;
        EXPECT_EQ(std::u16string(message.view()), c.message) << c.what;
    }

    // A blob whose text is no key container at all.
    auto odd = com::make<OpaqueKeyBlobEx>();
    const BYTE three[] = {1, 2, 3};
    // SetData fills the blob with raw bytes instead of going through set_text, and the check gives
    // the same extraction message as for a bad key ID.
    ASSERT_EQ(odd->SetData(three, 3), S_OK);
    // This message is default-constructed, unlike the stale start above, so only the text
    // CheckCertificate writes is compared.
    ZEM::String message;
    EXPECT_FALSE(CheckCertificate(odd.get(), message));
    EXPECT_EQ(message.view(), u"Certificate ID couldn't be extracted from the key blob.");
}

}  // namespace
}  // namespace Sigilant
