/*
 * Checks the MD5, SHA-1, rehash and SSL3 hash classes against fixed digests of "abc" and of empty
 * input, all built on a wincrypt provider handle. The fixture acquires a verify-only RSA_FULL
 * context before each test and releases it afterwards, and every hash is made on that handle
 * unless a test needs a key. failure_of turns the XZEM thrown by a failed construction into its
 * text. The last test follows the signing chain: MD5 and SHA-1 over the data, each hashed again,
 * joined into an SSL3 value, signed with a generated RSA key, and the 36 bytes recovered with
 * OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/exceptions.h"
#include "platform/crypto/hash.h"
#include "sigilant/hashes.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte while a full pair remains, so "900150" gives {0x90, 0x01, 0x50}
// and an odd last digit is dropped.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Known answers from Python's hashlib.
const Bytes kMD5Abc = from_hex("900150983cd24fb0d6963f7d28e17f72");
const Bytes kSHA1Abc = from_hex("a9993e364706816aba3e25717850c26c9cd0d89d");
const Bytes kMD5MD5Abc = from_hex("af5da9f45af7a300e3aded972f8ff687");
const Bytes kSHA1SHA1Abc = from_hex("0d3ced9bec10a777aec23ccc353a8c08a633045e");

class Hashes : public ::testing::Test {
protected:
    void SetUp() override {
        // A verify context needs no key container, which is enough for hashing; ASSERT in SetUp
        // ends the test before any hash is made on a zero handle.
        ASSERT_TRUE(wincrypt::CryptAcquireContextW(&prov_, nullptr, nullptr, wincrypt::PROV_RSA_FULL,
                                                   wincrypt::CRYPT_VERIFYCONTEXT));
    }
    void TearDown() override { EXPECT_TRUE(wincrypt::CryptReleaseContext(prov_, 0)); }

    // Runs `make` and returns the XZEM's text, after checking its code.
    static std::u16string failure_of(const std::function<void()>& make) {
        try {
            make();
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.code(), 0xA0048210u);
            return std::u16string(e.description().view());
        }
        // Reached only when make returns normally; the empty text then also fails the caller's
        // comparison.
        ADD_FAILURE() << "no exception";
        return {};
    }

    wincrypt::HCRYPTPROV prov_ = 0;
};

void feed(Hash& h, const std::string& text) {
    // ASSERT in this void helper ends only feed, not the test, so a failed HashData is reported
    // but the loop goes on.
    ASSERT_TRUE(h.HashData(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST_F(Hashes, ValuesMatchKnownAnswers) {
    struct Case {
        std::vector<std::string> pieces;
        Bytes md5, sha1;
    } const cases[] = {
        {{}, from_hex("d41d8cd98f00b204e9800998ecf8427e"), from_hex("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
        {{"abc"}, kMD5Abc, kSHA1Abc},
        {{"a", "", "bc"}, kMD5Abc, kSHA1Abc},
    };
    // The empty case gives the digests of no input, and "a", "", "bc" must equal "abc", so
    // splitting the data, even with an empty piece, leaves the value unchanged.
    for (const Case& c : cases) {
        MD5Hash md5(prov_);
        SHA1Hash sha1(prov_);
        for (const std::string& p : c.pieces) {
            feed(md5, p);
            feed(sha1, p);
        }
        EXPECT_EQ(md5.Value(), c.md5);
        EXPECT_EQ(sha1.Value(), c.sha1);
    }
}

TEST_F(Hashes, RehashHashesTheOtherValue) {
    MD5Hash md5(prov_);
    SHA1Hash sha1(prov_);
    feed(md5, "abc");
    feed(sha1, "abc");
    // Each of these is built from another hash and takes that hash's value as its input, on the
    // same provider.
    MD5Hash md5md5(prov_, md5);
    SHA1Hash sha1sha1(prov_, sha1);
    EXPECT_EQ(md5md5.Value(), kMD5MD5Abc);
    EXPECT_EQ(sha1sha1.Value(), kSHA1SHA1Abc);
    // The other hash is finished: it takes no more data.
    EXPECT_FALSE(md5.HashData(reinterpret_cast<const std::uint8_t*>("x"), 1));
}

TEST_F(Hashes, FailuresThrowTheirTexts) {
    EXPECT_EQ(failure_of([] { MD5Hash h(0); }), u"Failed to create hash.");
    EXPECT_EQ(failure_of([] { SHA1Hash h(0); }), u"Failed to create hash.");
    // A provider handle of zero, or an algorithm number the provider does not offer, makes the
    // constructor fail.
    EXPECT_EQ(failure_of([&] { Hash h(prov_, 0x1234); }), u"Failed to create hash.");
    // A rehash needs the other's value to be of its own size.
    EXPECT_EQ(failure_of([&] {
                  SHA1Hash sha1(prov_);
                  // An MD5 value is 16 bytes and a SHA-1 value 20, so feeding either one into the
                  // other's rehash is refused.
                  MD5Hash h(prov_, sha1);
              }),
              u"Invalid rehash");
    EXPECT_EQ(failure_of([&] {
                  MD5Hash md5(prov_);
                  SHA1Hash h(prov_, md5);
              }),
              u"Invalid rehash");
    EXPECT_EQ(failure_of([&] {
                  MD5Hash md5(prov_);
                  SHA1Hash sha1(prov_);
                  SSL3Hash h(0, md5, sha1);
              }),
              u"Failed to create SSL3 style hash");
}

// As signing builds it: MD5 and SHA-1 of the data side by side, each hashed
// once more, the 36 bytes set as an SSL3 SHA-MD5 value and signed bare.
TEST_F(Hashes, SSL3ValueIsSecondMD5ThenSecondSHA1AndSignsBare) {
    // Signing hashes on the certificate's key container, whose key signs.
    wincrypt::RsaKey key = wincrypt::RsaKey::adopt(EVP_RSA_gen(1024));
    ASSERT_TRUE(key);
    wincrypt::HCRYPTPROV signer = 0;
    ASSERT_TRUE(wincrypt::acquire_key_context(key, wincrypt::AT_KEYEXCHANGE, &signer));
    MD5Hash md5(signer);
    SHA1Hash sha1(signer);
    for (const char* piece : {"a", "bc"}) {
        feed(md5, piece);
        feed(sha1, piece);
    }
    MD5Hash md5md5(signer, md5);
    SHA1Hash sha1sha1(signer, sha1);
    SSL3Hash ssl3(signer, md5md5, sha1sha1);
    EXPECT_TRUE(wincrypt::CryptReleaseContext(signer, 0));  // the hashes keep the key alive
    // 16 MD5 bytes followed by 20 SHA-1 bytes make the 36-byte SSL3 value.
    Bytes expected = kMD5MD5Abc;
    expected.insert(expected.end(), kSHA1SHA1Abc.begin(), kSHA1SHA1Abc.end());
    EXPECT_EQ(ssl3.Value(), expected);

    DWORD length = 0;
    // The usual two calls: the first, with a null buffer, returns the signature length and the
    // second fills the buffer; CRYPT_NOHASHOID signs the value without an algorithm identifier in
    // front.
    ASSERT_TRUE(wincrypt::CryptSignHashW(ssl3.Handle(), wincrypt::AT_KEYEXCHANGE, nullptr, wincrypt::CRYPT_NOHASHOID,
                                         nullptr, &length));
    Bytes signature(length);
    ASSERT_TRUE(wincrypt::CryptSignHashW(ssl3.Handle(), wincrypt::AT_KEYEXCHANGE, nullptr, wincrypt::CRYPT_NOHASHOID,
                                         signature.data(), &length));

    // OpenSSL recovers the bare 36 bytes from the signature, read big-endian.
    std::reverse(signature.begin(), signature.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    // With PKCS#1 padding, recovery returns exactly the bytes that were signed, which here have no
    // DigestInfo around them.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    Bytes recovered(signature.size());
    std::size_t recoveredLength = recovered.size();
    EXPECT_EQ(EVP_PKEY_verify_recover(ctx, recovered.data(), &recoveredLength, signature.data(), signature.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    recovered.resize(recoveredLength);
    EXPECT_EQ(recovered, expected);
}

}  // namespace
}  // namespace Sigilant
