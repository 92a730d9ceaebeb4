// Certificates handed on as bytes: the PKCS #7 bundle (checked with the
// openssl program and read back), the serialized store element with its
// layout and the damage it refuses, and a public key from a certificate.
#include "platform/crypto/serialize.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/crypto/tests/test_certs.h"
#include "platform/sys/errors.h"

using namespace wincrypt;
using testcerts::Bytes;

namespace {

// Keys and certificates are made once for the whole suite: a self-signed root with serial 1 and a
// leaf issued and signed by the root with serial 2, each with a 1024-bit RSA key.
class SerializeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_key_ = EVP_RSA_gen(1024);
        leaf_key_ = EVP_RSA_gen(1024);
        root_ = testcerts::make_x509({{"CN", "Bundle Root"}}, -testcerts::kDay, testcerts::kYear, nullptr, root_key_,
                                     root_key_, 1);
        leaf_der_ = testcerts::make_cert({{"CN", "Bundle Signer"}}, -testcerts::kDay, testcerts::kYear, root_,
                                         leaf_key_, root_key_, 2);
        root_der_ = testcerts::der_of(root_);
    }
    static void TearDownTestSuite() {
        X509_free(root_);
        EVP_PKEY_free(root_key_);
        EVP_PKEY_free(leaf_key_);
    }

    static HCERTSTORE memory_store() { return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); }
    static void add(HCERTSTORE store, const Bytes& der) {
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    // Each enumeration call is passed the previous context, so the loop walks the store once and
    // returns DER copies in store order. The tests compare orders with it.
    static std::vector<Bytes> certificates_in(HCERTSTORE store) {
        std::vector<Bytes> out;
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
            out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        return out;
    }
    // Two calls: the first, with a null buffer, gets the length; the second fills a buffer of that
    // size.
    static Bytes element_of(const Bytes& der) {
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        DWORD length = 0;
        EXPECT_TRUE(CertSerializeCertificateStoreElement(c, 0, nullptr, &length));
        Bytes element(length);
        EXPECT_TRUE(CertSerializeCertificateStoreElement(c, 0, element.data(), &length));
        CertFreeCertificateContext(c);
        return element;
    }

    static inline EVP_PKEY *root_key_ = nullptr, *leaf_key_ = nullptr;
    static inline X509* root_ = nullptr;
    static inline Bytes root_der_, leaf_der_;
};

TEST_F(SerializeTest, BundleHoldsTheStoreInOrderForOpensslAndReadsBack) {
    HCERTSTORE store = memory_store();
    add(store, leaf_der_);
    add(store, root_der_);
    CRYPT_DATA_BLOB blob{0, nullptr};
    // With pbData null, this first call only writes the needed size into cbData.
    ASSERT_TRUE(CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                              CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    Bytes bundle(blob.cbData);
    blob.pbData = bundle.data();
    // A 10-byte buffer is too small: the save must fail with ERROR_MORE_DATA and report the full
    // size in cbData.
    blob.cbData = 10;
    EXPECT_FALSE(CertSaveStore(store, 0, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MORE_DATA);
    EXPECT_EQ(blob.cbData, bundle.size());
    // With a buffer of exactly that size the save succeeds, this time with an encoding type of 0.
    ASSERT_TRUE(CertSaveStore(store, 0, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    // Saving in the serialized-store format is refused with ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(CertSaveStore(store, 0, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_NOT_SUPPORTED);
    CertCloseStore(store, 0);

    // mkstemp replaces the XXXXXX with a unique name and creates the file.
    char path[] = "/tmp/zrv-bundle-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bundle.data(), bundle.size()), static_cast<ssize_t>(bundle.size()));
    ::close(fd);
    std::string printed;
    // The openssl program prints the subject and issuer of each certificate in the bundle; its
    // exit status must be 0.
    FILE* p = ::popen(("openssl pkcs7 -inform DER -print_certs -noout -in " + std::string(path)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) printed += buffer;
    EXPECT_EQ(::pclose(p), 0);
    ::unlink(path);
    // The root is searched for with its "subject=" prefix because the leaf's issuer line also
    // holds "CN = Bundle Root" and comes earlier. The signer's name only appears as a subject.
    const std::size_t signer = printed.find("CN = Bundle Signer"), root = printed.find("subject=CN = Bundle Root");
    EXPECT_NE(signer, std::string::npos) << printed;
    EXPECT_NE(root, std::string::npos) << printed;
    // The leaf was added first, so it must come first in the bundle.
    EXPECT_LT(signer, root) << printed;

    const CRYPT_DATA_BLOB read{static_cast<DWORD>(bundle.size()), bundle.data()};
    HCERTSTORE back = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &read);
    ASSERT_NE(back, 0u);
    // Reading the bundle back gives the same certificates in the same order.
    EXPECT_EQ(certificates_in(back), (std::vector<Bytes>{leaf_der_, root_der_}));
    CertCloseStore(back, 0);

    // An empty bundle, a single byte, and a bundle one byte short are each refused with
    // ERROR_INVALID_DATA.
    for (DWORD cut : {DWORD{0}, DWORD{1}, static_cast<DWORD>(bundle.size() - 1)}) {
        const CRYPT_DATA_BLOB damaged{cut, bundle.data()};
        EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, 0, 0, 0, &damaged), 0u) << cut;
        EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_DATA) << cut;
    }
}

TEST_F(SerializeTest, ElementIsHashPropertiesThenTheCertificateAndAddsBack) {
    const Bytes element = element_of(leaf_der_);
    // Three property headers of 12 bytes each, a 20-byte SHA-1, a 16-byte MD5, then the
    // certificate.
    ASSERT_EQ(element.size(), 3 * 12 + 20 + 16 + leaf_der_.size());
    // Reads a little-endian DWORD at byte i.
    auto at = [&](std::size_t i) {
        return static_cast<DWORD>(element[i] | element[i + 1] << 8 | element[i + 2] << 16 | element[i + 3] << 24);
    };
    EXPECT_EQ(at(0), CERT_SHA1_HASH_PROP_ID);
    EXPECT_EQ(at(4), 1u);
    EXPECT_EQ(at(8), 20u);
    // The SHA-1 header is at 0 and its value at 12..31, so the MD5 header starts at 12 + 20 = 32.
    EXPECT_EQ(at(32), CERT_MD5_HASH_PROP_ID);
    // 32 + 12 + 16 = 60: the certificate header comes after the MD5 value. Its length is at 68 and
    // the DER starts at 72.
    EXPECT_EQ(at(60), CERT_CERT_PROP_ID);
    EXPECT_EQ(at(68), leaf_der_.size());
    EXPECT_TRUE(std::equal(leaf_der_.begin(), leaf_der_.end(), element.begin() + 72));

    HCERTSTORE store = memory_store();
    DWORD type = 0;
    const void* context = nullptr;
    ASSERT_TRUE(CertAddSerializedElementToStore(store, element.data(), static_cast<DWORD>(element.size()),
                                                CERT_STORE_ADD_NEW, 0, CERT_STORE_CERTIFICATE_CONTEXT_FLAG, &type,
                                                &context));
    // The flag asked for certificates only, and the reported type and context match that.
    EXPECT_EQ(type, CERT_STORE_CERTIFICATE_CONTEXT);
    ASSERT_NE(context, nullptr);
    auto cert = static_cast<PCCERT_CONTEXT>(context);
    BYTE sha1[20];
    DWORD length = sizeof sha1;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &length));
    // The SHA-1 property of the added certificate equals the hash bytes of the element.
    EXPECT_EQ(std::memcmp(sha1, element.data() + 12, 20), 0);
    CertFreeCertificateContext(cert);
    // Adding the same element again with CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS, and the
    // store still holds only the one certificate.
    EXPECT_FALSE(CertAddSerializedElementToStore(store, element.data(), static_cast<DWORD>(element.size()),
                                                 CERT_STORE_ADD_NEW, 0, CERT_STORE_ALL_CONTEXT_FLAG, nullptr, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
    EXPECT_EQ(certificates_in(store), std::vector<Bytes>{leaf_der_});
    CertCloseStore(store, 0);
}

TEST_F(SerializeTest, DamagedElementsAreRefusedAndAddNothing) {
    const Bytes good = element_of(leaf_der_);
    const Bytes root_element = element_of(root_der_);
    // Returns a changed copy of the good element; `good` itself is never altered.
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const struct {
        const char* what;
        Bytes element;
        DWORD contextTypes;
    } cases[] = {
        {"empty", {}, CERT_STORE_ALL_CONTEXT_FLAG},
        {"truncated certificate", Bytes(good.begin(), good.end() - 1), CERT_STORE_ALL_CONTEXT_FLAG},
        {"a byte after the certificate", with([](Bytes& b) { b.push_back(0); }), CERT_STORE_ALL_CONTEXT_FLAG},
        {"a false SHA-1 property", with([](Bytes& b) { b[12] ^= 1; }), CERT_STORE_ALL_CONTEXT_FLAG},
        {"a false MD5 property", with([](Bytes& b) { b[44] ^= 1; }), CERT_STORE_ALL_CONTEXT_FLAG},
        {"another certificate's hashes",
         with([&](Bytes& b) { std::copy(root_element.begin(), root_element.begin() + 60, b.begin()); }),
         CERT_STORE_ALL_CONTEXT_FLAG},
        {"an unknown encoding", with([](Bytes& b) { b[4] = 2; }), CERT_STORE_ALL_CONTEXT_FLAG},
        {"a length past the end", with([](Bytes& b) { b[68] = 0xFF; b[69] = 0xFF; }),
         CERT_STORE_ALL_CONTEXT_FLAG},
        {"properties only", Bytes(good.begin(), good.begin() + 60), CERT_STORE_ALL_CONTEXT_FLAG},
        {"certificates not asked for", good, 0},
    };
    // Each case gets a fresh store and must fail with ERROR_INVALID_DATA, leaving the store empty.
    // "Another certificate's hashes" copies the root element's first 60 bytes (both hash
    // properties) over the leaf's. "A length past the end" raises the certificate length at byte
    // 68. A contextTypes of 0 refuses even the good element.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HCERTSTORE store = memory_store();
        EXPECT_FALSE(CertAddSerializedElementToStore(store, c.element.data(), static_cast<DWORD>(c.element.size()),
                                                     CERT_STORE_ADD_NEW, 0, c.contextTypes, nullptr, nullptr));
        EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_DATA);
        EXPECT_TRUE(certificates_in(store).empty());
        CertCloseStore(store, 0);
    }
    // A property this stand-in does not keep (a friendly name) is skipped.
    Bytes named = {11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
    // One more property element goes in front of the good element; the add must still succeed.
    named.insert(named.end(), good.begin(), good.end());
    HCERTSTORE store = memory_store();
    EXPECT_TRUE(CertAddSerializedElementToStore(store, named.data(), static_cast<DWORD>(named.size()),
                                                CERT_STORE_ADD_NEW, 0, CERT_STORE_CERTIFICATE_CONTEXT_FLAG, nullptr,
                                                nullptr));
    CertCloseStore(store, 0);
}

// Signs with the leaf's private key in one context and verifies in a verify-only context, with a
// key imported from the certificate's public key info.
TEST_F(SerializeTest, PublicKeyInfoVerifiesWhatTheKeySigned) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, leaf_der_.data(), static_cast<DWORD>(leaf_der_.size()));
    ASSERT_NE(cert, nullptr);
    HCRYPTPROV signer = 0, verifier = 0;
    ASSERT_TRUE(acquire_key_context(RsaKey::share(leaf_key_), AT_KEYEXCHANGE, &signer));
    ASSERT_TRUE(CryptAcquireContextW(&verifier, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    BYTE value[36];
    // 36 bytes is the length of an SSL3 SHA-MD5 hash value (16 MD5 + 20 SHA-1). The value is set
    // directly with HP_HASHVAL instead of hashing data.
    for (int i = 0; i < 36; ++i) value[i] = static_cast<BYTE>(i);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(signer, CALG_SSL3_SHAMD5, 0, 0, &hash));
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value, 0));
    // A 1024-bit key gives a 128-byte signature.
    BYTE signature[128];
    DWORD length = sizeof signature;
    ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &length));
    CryptDestroyHash(hash);

    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(verifier, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key));
    ASSERT_TRUE(CryptCreateHash(verifier, CALG_SSL3_SHAMD5, 0, 0, &hash));
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value, 0));
    EXPECT_TRUE(CryptVerifySignatureW(hash, signature, length, key, nullptr, 0));
    // Flipping one bit of the signature makes the same hash fail verification.
    signature[0] ^= 1;
    EXPECT_FALSE(CryptVerifySignatureW(hash, signature, length, key, nullptr, 0));
    CryptDestroyHash(hash);
    CryptDestroyKey(key);

    // Bytes that are not a public key info: the import must fail with NTE_BAD_KEY.
    BYTE junk[8] = {0x30, 0x03, 0x02, 0x01, 0x00};
    const CERT_PUBLIC_KEY_INFO bad{sizeof junk, junk};
    EXPECT_FALSE(CryptImportPublicKeyInfo(verifier, X509_ASN_ENCODING, &bad, &key));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    CryptReleaseContext(signer, 0);
    CryptReleaseContext(verifier, 0);
    CertFreeCertificateContext(cert);
}

}  // namespace
