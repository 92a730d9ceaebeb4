// The signing provider without the host: the header it prepares (with the
// signer's certificates as a PKCS #7 bundle and a store element), the audit
// details, and a signature of the named byte ranges made through the signing
// dialog and the provider's password prompt, checked with OpenSSL.
#include "sigilant/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sstream>

#include "framework/exceptions.h"
#include "framework/sigblob.h"
#include "platform/crypto/keystore.h"
#include "platform/crypto/serialize.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "sigilant/hex_text.h"
#include "sigilant/signature_texts.h"
#include "sigilant/tests/pki_fixture.h"
#include "sigilant/tests/signing_fixture.h"

namespace Sigilant {
namespace {

using fixtures::Bytes;
using fixtures::describe;
using fixtures::pki;
using fixtures::Ranges;
using fixtures::Sink;

// Hashes data in one call with the given OpenSSL digest; the buffer is sized from the digest's own
// length (16 bytes for MD5, 20 for SHA-1), so nested calls can hash one digest's output again.
Bytes digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MD_get_size(md));
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
}

// Fixture for the signing provider: each test starts from the base fixture's user stores with the
// test hierarchy installed and the valid leaf in "My", and with the UI driver replaced by one that
// answers prompts from queued answers and writes what it shows into transcript_. TearDown detaches
// the driver before tearing the stores down.
class SignatureTest : public fixtures::UserStores {
protected:
    void SetUp() override {
        UserStores::SetUp();
        install_hierarchy();
        // Only the valid leaf goes into "My", so a request naming any other certificate, such as
        // bad_nesting, finds none and fails.
        install(u"My", {pki().valid});
        transcript_ = std::make_shared<std::ostringstream>();
        // The driver is built over *transcript_, which the fixture keeps alive for the whole test;
        // tests read the transcript to see what the prompts showed.
        driver_ = std::make_shared<ui::AnswersDriver>(*transcript_);
        ui::set_driver(driver_);
    }
    void TearDown() override {
        ui::set_driver(nullptr);
        UserStores::TearDown();
    }
    // The valid leaf's key, saved with a password of its own.
    void save_key(wincrypt::KeyProtection protection) {
        // The key is tied to the certificate context, so the provider can reach it from the
        // request's KeyID. An ASSERT in a void helper returns only from the helper, so a failure
        // here does not stop the calling test by itself.
        fixtures::Ctx cert(pki().valid);
        ASSERT_TRUE(wincrypt::save_private_key(cert.get(), wincrypt::RsaKey::share(pki().leaf_key), protection,
                                               u"key pass"));
    }
    // Builds a signature request blob: the fields are serialized into the blob's text, with the
    // KeyID derived from the given certificate so that the provider looks that certificate up.
    // Purpose is a parameter so that tests can put typed text into the audit details. When sink is
    // given, a fresh Sink is attached to the blob and returned through it, so a test can read what
    // the provider reported back.
    com::Ptr<IOpaqueSigBlob> request(const Bytes& cert, com::Ptr<Sink>* sink = nullptr,
                                     const char16_t* purpose = u"Approval") {
        AttributeContainer c;
        c.Set(keys::kName, u"Ann Example");
        c.Set(keys::kPurpose, purpose);
        c.Set(keys::kLogin, u"LAB\\ann");
        c.Set(keys::kKeyID, describe(cert).ToText());
        c.Set(keys::kAuthCookie, u"c00k1e");
        c.Set(keys::kZRVServer, u"authd (IP:127.0.0.1, port:6769)");
        c.Set(keys::kFile, u"/data/run.sigcht");
        auto blob = com::make<ZEM::OpaqueSigBlob>();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(ZEM::set_blob_text(blob.get(), c.Serialize().view()), S_OK);
        if (sink) {
            *sink = com::make<Sink>();
            blob->SetSink(sink->get());
        }
        return com::Ptr<IOpaqueSigBlob>(blob.get());
    }

    // A single provider instance per test, used for every call in it, in the order prepare then
    // sign.
    com::Ptr<Signature> provider_ = com::make<Signature>();
    std::shared_ptr<std::ostringstream> transcript_;
    std::shared_ptr<ui::AnswersDriver> driver_;
};

TEST_F(SignatureTest, PreparedHeaderCarriesTheSignerAndTheCertificates) {
    com::Ptr<IOpaqueSigBlob> req = request(pki().valid), header;
    // CreateSigBlob supplies the empty blob that PrepareSignature fills with the header text.
    ASSERT_EQ(provider_->CreateSigBlob(header.put()), S_OK);
    ASSERT_EQ(provider_->PrepareSignature(req.get(), header.get()), S_OK);
    std::optional<std::u16string> text = ZEM::blob_text(header.get());
    ASSERT_TRUE(text);
    // The prepared header ends at its marker line with no signature after it; appending one hex
    // byte makes it a complete stored text for the reader, which then parses the fields.
    std::optional<StoredSignature> read = read_signature_text(*text + u"00\n");
    ASSERT_TRUE(read) << sys::utf16_to_utf8(*text);
    const AttributeContainer& h = read->fields;
    EXPECT_EQ(h.Get(keys::kType).view(), kFormatTag);
    EXPECT_EQ(h.Get(keys::kAuthCookie).view(), u"c00k1e");
    EXPECT_FALSE(h.Get(keys::kTimeStamp).empty());
    // The request was stamped with the same time.
    AttributeContainer stamped;
    stamped.Parse(*ZEM::blob_text(req.get()));
    EXPECT_EQ(stamped.Get(keys::kTimeStamp).view(), h.Get(keys::kTimeStamp).view());
    // The chain as a bundle of leaf, CA and root; the certificate as a store element.
    Bytes bundle = HexToBytes(h.Get(keys::kCertificateStore).view());
    const wincrypt::CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), bundle.data()};
    // The hex-decoded bundle is opened as a PKCS #7 store, and its certificates are counted: leaf,
    // CA and root make three.
    wincrypt::HCERTSTORE chain = wincrypt::CertOpenStore(wincrypt::CERT_STORE_PROV_PKCS7, 0, 0, 0, &blob);
    ASSERT_NE(chain, 0u);
    int count = 0;
    // CertEnumCertificatesInStore frees the context it is passed and returns null after the last
    // certificate, so the loop needs no explicit free.
    for (wincrypt::PCCERT_CONTEXT c = nullptr; (c = wincrypt::CertEnumCertificatesInStore(chain, c)) != nullptr;) ++count;
    EXPECT_EQ(count, 3);
    wincrypt::CertCloseStore(chain, 0);
    Bytes element = HexToBytes(h.Get(keys::kCertificate).view());
    wincrypt::HCERTSTORE one = wincrypt::CertOpenStore(wincrypt::CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    // Certificate holds a serialized store element (the certificate with its properties), not bare
    // DER, so it is checked by adding it to a fresh memory store, where CERT_STORE_ADD_NEW cannot
    // meet an existing copy.
    EXPECT_TRUE(wincrypt::CertAddSerializedElementToStore(one, element.data(), static_cast<DWORD>(element.size()),
                                                          wincrypt::CERT_STORE_ADD_NEW, 0,
                                                          wincrypt::CERT_STORE_CERTIFICATE_CONTEXT_FLAG, nullptr, nullptr));
    wincrypt::CertCloseStore(one, 0);
    // CertificateEncodedX509 is the leaf's plain encoding, byte for byte the fixture's valid
    // certificate.
    EXPECT_EQ(HexToBytes(h.Get(keys::kCertificateEncodedX509).view()), pki().valid);

    com::Ptr<IZEMString> details;
    // The audit details need both the request and the prepared header; they come back as a Summary
    // and a Details event-detail, each holding a CDATA section.
    ASSERT_EQ(provider_->GetAuditDetails(req.get(), header.get(), details.put()), S_OK);
    const std::u16string d(ZEM::String(details.get()).view());
    // rfind starting at position 0 can only match at the start, so this checks that d begins with
    // the Summary text.
    EXPECT_EQ(d.rfind(u"<event-detail name=\"Summary\"><![CDATA[\nX509-MSC Signature Request\nUser: Ann Example\n"
                      u"Login: LAB\\ann\nPurpose: Approval\nDate/Time: ",
                      0),
              0u);
    EXPECT_NE(d.find(u"]]></event-detail>\n<event-detail name=\"Details\"><![CDATA[\n"), std::u16string::npos);
    EXPECT_NE(d.find(u"\n\nServers authorization cookie: c00k1e\n\nCertificate ID: "), std::u16string::npos);
    // The last 20 characters are exactly a line feed, the CDATA end, the closing tag and a line
    // feed, so nothing follows the Details section.
    EXPECT_EQ(d.substr(d.size() - 20), u"\n]]></event-detail>\n");
}

// What a person types cannot end the details' CDATA sections early.
TEST_F(SignatureTest, AuditDetailsKeepTypedSectionEndsInsideTheirSections) {
    com::Ptr<IOpaqueSigBlob> req = request(pki().valid, nullptr, u"a]]><b/>"), header;
    provider_->CreateSigBlob(header.put());
    ASSERT_EQ(provider_->PrepareSignature(req.get(), header.get()), S_OK);
    com::Ptr<IZEMString> details;
    ASSERT_EQ(provider_->GetAuditDetails(req.get(), header.get(), details.put()), S_OK);
    const std::u16string d(ZEM::String(details.get()).view());
    // The CDATA section is closed after "]]" and a new one is opened before ">", so an XML reader
    // still gets a]]><b/> as text while the raw sequence never appears in the details.
    EXPECT_NE(d.find(u"Purpose: a]]]]><![CDATA[><b/>\n"), std::u16string::npos);
    EXPECT_EQ(d.find(u"]]><b/>"), std::u16string::npos);
}

TEST_F(SignatureTest, UnreadableRequestsAndGoneCertificatesFail) {
    // A blob holding "abc" is no request text; preparing and signing with it each return E_FAIL
    // rather than throwing.
    auto odd = com::make<ZEM::OpaqueSigBlob>("abc", 3);
    com::Ptr<IOpaqueSigBlob> header;
    provider_->CreateSigBlob(header.put());
    EXPECT_EQ(provider_->PrepareSignature(odd.get(), header.get()), E_FAIL);
    auto ranges = com::make<Ranges>("data", std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}});
    EXPECT_EQ(provider_->SignStream(odd.get(), ranges.get(), header.get()), E_FAIL);
    // A certificate not in "My".
    EXPECT_EQ(provider_->PrepareSignature(request(pki().bad_nesting).get(), header.get()), E_FAIL);
    int size = 0;
    // The size does not depend on the request; a null request still gets S_OK and 1024000.
    EXPECT_EQ(provider_->GetMaxSignatureSize(nullptr, &size), S_OK);
    EXPECT_EQ(size, 1024000);
}

TEST_F(SignatureTest, SignsTheRangesThroughThePasswordPrompt) {
    // The key is saved with high protection, so signing has to go through the password prompt that
    // the driver answers below.
    save_key(wincrypt::KeyProtection::High);
    com::Ptr<Sink> sink;
    com::Ptr<IOpaqueSigBlob> req = request(pki().valid, &sink), header, signature;
    provider_->CreateSigBlob(header.put());
    ASSERT_EQ(provider_->PrepareSignature(req.get(), header.get()), S_OK);
    std::string file(30000, 'x');
    // i*7 wraps modulo 256, giving bytes that vary along the file, so a misplaced range would
    // change the digest.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
    // Both ends of a range are inclusive: {0, 99} is the first 100 bytes and {20000, 29999} the
    // last 10000, as the expected data below is built.
    auto ranges = com::make<Ranges>(file, std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 99}, {20000, 29999}});
    provider_->CreateSigBlob(signature.put());
    // Queued before SignStream so that the driver answers the password prompt with it.
    driver_->add_password(u"key pass");
    ASSERT_EQ(provider_->SignStream(req.get(), ranges.get(), signature.get()), S_OK) << transcript_->str();
    // The password must not appear in anything the driver showed.
    EXPECT_EQ(transcript_->str().find("key pass"), std::string::npos);

    // CryptoAPI's byte order reversed, then a bare PKCS #1 v1.5 signature of
    // MD5(MD5(data)) followed by SHA1(SHA1(data)).
    Bytes sig = HexToBytes(*ZEM::blob_text(signature.get()));
    // A bare RSA signature is as long as the modulus, so 128 bytes means a 1024-bit leaf key.
    ASSERT_EQ(sig.size(), 128u);
    std::reverse(sig.begin(), sig.end());
    // The signed data is the two ranges joined: bytes 0 to 99, then 20000 to 29999, 10100 bytes in
    // all.
    Bytes data(file.begin(), file.begin() + 100);
    data.insert(data.end(), file.begin() + 20000, file.end());
    // The expected message is 36 bytes, 16 of MD5 then 20 of SHA-1; with PKCS #1 padding and no
    // digest set on the context, EVP_PKEY_verify compares the recovered bytes with this buffer as
    // it is.
    Bytes expected = digest(EVP_md5(), digest(EVP_md5(), data));
    const Bytes sha = digest(EVP_sha1(), digest(EVP_sha1(), data));
    expected.insert(expected.end(), sha.begin(), sha.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki().leaf_key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), expected.data(), expected.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    // PrepareSignature wrote the time stamp into the request blob. The sink must have been told,
    // in order, the purpose, the signer as name and login twice, and that stamp twice.
    AttributeContainer stamped;
    stamped.Parse(*ZEM::blob_text(req.get()));
    const std::u16string stamp(stamped.Get(keys::kTimeStamp).view());
    EXPECT_EQ(sink->told, (std::vector<std::u16string>{u"Approval", u"Ann Example (LAB\\ann)",
                                                        u"Ann Example (LAB\\ann)", stamp, stamp}));
}

TEST_F(SignatureTest, NoSignatureWithoutTheKeyOrItsPassword) {
    // Each attempt prepares a fresh header and signature blob. A failed signing throws with
    // ZEM_E_GENERAL and must leave the signature blob empty; "(signed)" marks an attempt that did
    // not throw, so it fails both checks below.
    auto attempt = [&]() -> std::u16string {
        com::Ptr<IOpaqueSigBlob> req = request(pki().valid), header, signature;
        provider_->CreateSigBlob(header.put());
        EXPECT_EQ(provider_->PrepareSignature(req.get(), header.get()), S_OK);
        provider_->CreateSigBlob(signature.put());
        auto ranges = com::make<Ranges>("data", std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}});
        try {
            provider_->SignStream(req.get(), ranges.get(), signature.get());
        } catch (const ZEM::XCompleteExceptionDescription& e) {
            EXPECT_EQ(e.code(), ZEM::ZEM_E_GENERAL);
            EXPECT_TRUE(ZEM::blob_bytes(signature.get()).empty());
            return std::u16string(e.description().view());
        }
        return u"(signed)";
    };
    // Before save_key the certificate has no private key, and the description starts with the
    // missing-key text.
    EXPECT_EQ(attempt().rfind(u"Unable to find the secret key when attempting to execute the digital signature.", 0),
              0u);
    save_key(wincrypt::KeyProtection::High);
    // The prompt is cancelled: nobody typed a password.
    EXPECT_EQ(attempt(), u"The document was not signed.\n\nPossible reasons include the user not supplying the correct "
                         u"certificate password or canceling the certificate password dialog.");
}

}  // namespace
}  // namespace Sigilant
