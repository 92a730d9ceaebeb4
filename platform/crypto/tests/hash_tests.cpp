/*
 * Tests a CryptoAPI-style hashing and signing layer against published digests, OpenSSL's own MD5
 * and the openssl command-line program. HashHolder wraps one hash handle, either on its own
 * verification context or on a provider it is given. second_level and ssl3_value build the 36-byte
 * value the suite signs, and sign_value and verify_value set that value into an SSL3 hash to sign
 * or check it. The signature tests share two RSA keys, each generated once. The tests cover
 * chunked hashing, parameter queries, hash-state rules, refused handles and flags, tampered
 * signatures, key specifications, the DigestInfo flag and byte-order interop with openssl.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/sys/errors.h"

using namespace wincrypt;
using Bytes = std::vector<BYTE>;

namespace {

// Reads two hex digits per byte, so "0c17" gives {0x0c, 0x17}; an odd trailing digit is dropped
// because the loop needs i + 1 < size.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Copies only the characters, with no terminator, so "" gives an empty vector.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// NTE_ codes are HRESULTs; casting them lets them compare with the DWORD that GetLastError
// returns.
DWORD error_of(HRESULT hr) { return static_cast<DWORD>(hr); }

// A hash on a fresh verification context, destroyed with it.
class HashHolder {
public:
    // Without a provider it acquires its own verification context and records it in own_ for the
    // destructor. A passed provider stays the caller's to release. A failure is recorded as a test
    // failure, but construction continues with hash_ left at 0.
    explicit HashHolder(ALG_ID alg, HCRYPTPROV prov = 0) {
        if (prov == 0) {
            EXPECT_TRUE(CryptAcquireContextW(&own_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
            prov = own_;
        }
        EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash_));
    }
    // The hash is destroyed before the context it was made on is released; handles still at 0 are
    // skipped.
    ~HashHolder() {
        if (hash_ != 0) {
            EXPECT_TRUE(CryptDestroyHash(hash_));
        }
        if (own_ != 0) {
            EXPECT_TRUE(CryptReleaseContext(own_, 0));
        }
    }
    HCRYPTHASH get() const { return hash_; }

    // Feeds data in pieces of at most `chunk` bytes, as signing reads a file.
    void feed(const Bytes& data, std::size_t chunk = 10240) {
        // With 25000 bytes and chunk 10240, the pieces are 10240, 10240 and 4520. Empty data makes
        // no call at all. ASSERT_TRUE returns only from feed, not from the calling test.
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            const auto n = static_cast<DWORD>(std::min(chunk, data.size() - at));
            ASSERT_TRUE(CryptHashData(hash_, data.data() + at, n, CRYPT_USERDATA));
        }
    }
    // Asks for the size with a null buffer first, then fills a buffer of that size and trims it to
    // the length the second call reports.
    Bytes value() {
        DWORD size = 0;
        EXPECT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, nullptr, &size, 0));
        Bytes out(size);
        EXPECT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, out.data(), &size, 0));
        out.resize(size);
        return out;
    }

private:
    // Nonzero only when the constructor acquired the context itself.
    HCRYPTPROV own_ = 0;
    HCRYPTHASH hash_ = 0;
};

// The value the suite signs: the data hashed with MD5 and SHA-1, each value
// hashed once more with its own algorithm, the two set into an SSL3 hash.
Bytes second_level(ALG_ID alg, const Bytes& data) {
    // Each holder uses its own context; for MD5 the 16-byte first digest is hashed again into
    // another 16 bytes.
    HashHolder first(alg);
    first.feed(data);
    HashHolder second(alg);
    second.feed(first.value());
    return second.value();
}

// A 2048-bit key gives the 256-byte signatures that the tests check for.
RsaKey generate_key() { return RsaKey::adopt(EVP_RSA_gen(2048)); }

// Key generation is slow under the sanitizers; the tests share two keys.
const RsaKey& key_a() {
    // A function-local static is built on the first call only and then shared by every test.
    static const RsaKey key = generate_key();
    return key;
}
const RsaKey& key_b() {
    // An independent second key, used where a signature must fail under the wrong key.
    static const RsaKey key = generate_key();
    return key;
}

// Signs the SSL3 hash of `value` (36 bytes) with `key`, as the signing flow does.
Bytes sign_value(const RsaKey& key, const Bytes& value, DWORD keySpec = AT_KEYEXCHANGE) {
    HCRYPTPROV prov = 0;
    // The context always holds the key as AT_KEYEXCHANGE, and keySpec only chooses which key
    // CryptSignHashW asks for. Asking for AT_SIGNATURE therefore finds no key.
    EXPECT_TRUE(acquire_key_context(key, AT_KEYEXCHANGE, &prov));
    Bytes signature;
    {
        HashHolder ssl3(CALG_SSL3_SHAMD5, prov);
        // An SSL3 hash takes its value only through HP_HASHVAL; the value read here is the 36
        // bytes from ssl3_value.
        EXPECT_TRUE(CryptSetHashParam(ssl3.get(), HP_HASHVAL, value.data(), 0));
        DWORD size = 0;
        // The first call, with a null buffer, gets the size and the second fills the buffer. On
        // either failure the signature is returned empty.
        if (CryptSignHashW(ssl3.get(), keySpec, nullptr, CRYPT_NOHASHOID, nullptr, &size)) {
            signature.resize(size);
            if (!CryptSignHashW(ssl3.get(), keySpec, nullptr, CRYPT_NOHASHOID, signature.data(), &size))
                signature.clear();
        }
    }
    // The error is saved before the release and restored after it, so callers read the error left
    // by the signing steps rather than one from the release.
    const DWORD error = sys::GetLastError();
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    sys::SetLastError(error);
    return signature;
}

// Verifies as verification does; returns 0 or the last error.
DWORD verify_value(const RsaKey& key, const Bytes& value, const Bytes& signature) {
    HCRYPTPROV prov = 0;
    // Verification needs only the public half, imported into a fresh verification context.
    EXPECT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY pub = 0;
    EXPECT_TRUE(import_public_key(prov, key, &pub));
    DWORD result = 0;
    {
        HashHolder ssl3(CALG_SSL3_SHAMD5, prov);
        EXPECT_TRUE(CryptSetHashParam(ssl3.get(), HP_HASHVAL, value.data(), 0));
        // result stays 0 when the signature verifies.
        if (!CryptVerifySignatureW(ssl3.get(), signature.data(), static_cast<DWORD>(signature.size()), pub, nullptr, 0))
            result = sys::GetLastError();
    }
    EXPECT_TRUE(CryptDestroyKey(pub));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    return result;
}

Bytes ssl3_value(const Bytes& data) {
    // The layout is 16 MD5 bytes followed by 20 SHA-1 bytes, 36 in all, the same order the openssl
    // commands write to expected.bin.
    Bytes value = second_level(CALG_MD5, data);
    const Bytes sha1 = second_level(CALG_SHA1, data);
    value.insert(value.end(), sha1.begin(), sha1.end());
    return value;
}

Bytes sample_data(std::size_t size) {
    Bytes data(size);
    // The fixed seed makes every run produce the same bytes.
    std::uint32_t x = 2463534242u;  // xorshift: varied bytes, same every run
    for (auto& b : data) {
        // One 32-bit xorshift step with shifts 13, 17 and 5; each byte keeps the low 8 bits of the
        // new state.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<BYTE>(x);
    }
    return data;
}

}  // namespace

// The input is concatenated repeat times before hashing, and hex is the expected digest.
struct KnownAnswer {
    ALG_ID alg;
    std::string input;
    std::size_t repeat;
    const char* hex;
};

// RFC 1321 appendix A.5 and RFC 3174 section 7.3.
const KnownAnswer kKnownAnswers[] = {
    {CALG_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {CALG_MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {CALG_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {CALG_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {CALG_MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {CALG_MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {CALG_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CALG_SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {CALG_SHA1, "0123456701234567012345670123456701234567012345670123456701234567", 10,
     "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
};

TEST(Hash, KnownAnswersWholeAndInPieces) {
    for (const auto& c : kKnownAnswers) {
        std::string text;
        for (std::size_t i = 0; i < c.repeat; ++i) text += c.input;
        // Piece sizes are 1 byte, 7 bytes (which splits blocks unevenly) and feed's default of
        // 10240.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{10240}}) {
            // One-byte pieces are skipped for texts over 10000 bytes, which spares the
            // million-byte case a million calls.
            if (chunk == 1 && text.size() > 10000) continue;
            HashHolder hash(c.alg);
            hash.feed(bytes_of(text), chunk);
            EXPECT_EQ(hash.value(), from_hex(c.hex)) << c.input << " x" << c.repeat << " in " << chunk;
        }
    }
}

// MD5 is computed by the suite itself: it must agree with OpenSSL's for every
// length around the block and padding boundaries and however the data is cut
// into pieces (a piece may end inside a block, fill one exactly, or span many).
TEST(Hash, Md5AgreesWithOpenSslForEveryLengthAndCut) {
    const Bytes data = sample_data(70000);
    auto openssl_md5 = [&](std::size_t n) {
        Bytes out(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EXPECT_EQ(EVP_Digest(data.data(), n, out.data(), &size, EVP_md5(), nullptr), 1);
        out.resize(size);
        return out;
    };
    std::vector<std::size_t> lengths;
    // Every length up to 200 covers MD5's padding edge, where 55 bytes fit one block and 56 need
    // two, and several 64-byte block ends.
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 1000u, 4095u, 4096u, 65536u, 70000u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        const Bytes want = openssl_md5(n);
        // The first n bytes of the sample, so that every length hashes a prefix of the same data.
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{10240}}) {
            // Pieces under 64 bytes are skipped above 4096 bytes, since 70000 bytes in pieces of 1
            // would take 70000 calls per case.
            if (chunk < 64 && n > 4096) continue;
            HashHolder hash(CALG_MD5);
            hash.feed(part, chunk);
            ASSERT_EQ(hash.value(), want) << n << " bytes in pieces of " << chunk;
        }
    }
}

TEST(Hash, SizeAndAlgorithmParameters) {
    const struct {
        ALG_ID alg;
        DWORD size;
    } cases[] = {{CALG_MD5, 16}, {CALG_SHA1, 20}, {CALG_SSL3_SHAMD5, 36}};
    for (const auto& c : cases) {
        HashHolder hash(c.alg);
        // length is in/out; the HP_ALGID query reuses it and relies on the first query leaving it
        // at sizeof word.
        DWORD word = 0, length = sizeof word;
        ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&word), &length, 0));
        EXPECT_EQ(word, c.size);
        EXPECT_EQ(length, sizeof word);
        ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_ALGID, reinterpret_cast<BYTE*>(&word), &length, 0));
        EXPECT_EQ(word, c.alg);
        // A buffer one byte short is refused with the needed length.
        Bytes value(c.size - 1);
        // On the refusal, length is overwritten with the size actually needed.
        length = c.size - 1;
        EXPECT_FALSE(CryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &length, 0));
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_MORE_DATA);
        EXPECT_EQ(length, c.size);
    }
}

TEST(Hash, Ssl3HashTakesItsValueAndNoData) {
    HashHolder md5(CALG_MD5), sha1(CALG_SHA1), ssl3(CALG_SSL3_SHAMD5);
    const Bytes data = bytes_of("abc");
    md5.feed(data);
    sha1.feed(data);
    Bytes value = md5.value();
    const Bytes sha1_value = sha1.value();
    value.insert(value.end(), sha1_value.begin(), sha1_value.end());
    ASSERT_EQ(value.size(), 36u);

    DWORD length = 36;
    Bytes out(36);
    // Before a value is set, reading it fails with a bad hash state.
    EXPECT_FALSE(CryptGetHashParam(ssl3.get(), HP_HASHVAL, out.data(), &length, 0));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_HASH_STATE));
    // An SSL3 hash refuses data outright, with bad algorithm rather than bad state.
    EXPECT_FALSE(CryptHashData(ssl3.get(), data.data(), 3, 0));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_ALGID));

    ASSERT_TRUE(CryptSetHashParam(ssl3.get(), HP_HASHVAL, value.data(), 0));
    // The value set is read back unchanged, and its first 16 bytes are MD5("abc") from the
    // known-answer table.
    EXPECT_EQ(ssl3.value(), value);
    EXPECT_EQ(Bytes(value.begin(), value.begin() + 16), from_hex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Hash, NoDataAfterTheValue) {
    HashHolder hash(CALG_SHA1);
    hash.feed(bytes_of("abc"));
    // Reading the value finishes the hash, so later data is refused and the value stays the same.
    const Bytes first = hash.value();
    const BYTE more = 'd';
    EXPECT_FALSE(CryptHashData(hash.get(), &more, 1, 0));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_HASH_STATE));
    EXPECT_EQ(hash.value(), first);
}

TEST(Hash, RefusesBadHandlesAlgorithmsAndFlags) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(prov, 0x800C /* SHA-256, not offered */, 0, 0, &hash));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_ALGID));
    // Any nonzero flags to CryptCreateHash are refused.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_MD5, 0, 1, &hash));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_FLAGS));
    ASSERT_TRUE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
    const BYTE b = 0;
    EXPECT_FALSE(CryptHashData(hash, &b, 1, 2));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_FLAGS));
    // A context is not a hash, and a destroyed hash is no hash any more.
    EXPECT_FALSE(CryptHashData(prov, &b, 1, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptHashData(hash, &b, 1, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    // Destroying the same handle twice fails the second time.
    EXPECT_FALSE(CryptDestroyHash(hash));
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    // After release, the context handle is no longer accepted.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_HANDLE);
    // A verification context refuses a container name.
    EXPECT_FALSE(CryptAcquireContextW(&prov, u"container", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_BAD_FLAGS));
}

TEST(Signature, RoundTripAndRefusals) {
    ASSERT_TRUE(key_a() && key_b());
    const Bytes value = ssl3_value(sample_data(50000));
    const Bytes signature = sign_value(key_a(), value);
    // A 2048-bit modulus gives 256 signature bytes.
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(verify_value(key_a(), value, signature), 0u);

    EXPECT_EQ(verify_value(key_b(), value, signature), error_of(NTE_BAD_SIGNATURE));
    // Flips one bit in the first, a middle and the last signature byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{128}, std::size_t{255}}) {
        Bytes changed = signature;
        changed[at] ^= 0x01;
        EXPECT_EQ(verify_value(key_a(), value, changed), error_of(NTE_BAD_SIGNATURE)) << at;
    }
    // Flips the top bit of the first MD5 byte, the first SHA-1 byte at offset 16 and the last byte
    // at 35.
    for (std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{35}}) {
        Bytes changed = value;
        changed[at] ^= 0x80;
        EXPECT_EQ(verify_value(key_a(), changed, signature), error_of(NTE_BAD_SIGNATURE)) << at;
    }
    // A signature one byte short must also be refused.
    Bytes shorter(signature.begin(), signature.end() - 1);
    EXPECT_EQ(verify_value(key_a(), value, shorter), error_of(NTE_BAD_SIGNATURE));
    // In OpenSSL's order the bytes are a different number and do not verify.
    Bytes reversed(signature.rbegin(), signature.rend());
    EXPECT_EQ(verify_value(key_a(), value, reversed), error_of(NTE_BAD_SIGNATURE));
}

TEST(Signature, NeedsThePrivateKeyOfTheAskedSpecification) {
    ASSERT_TRUE(key_a());
    const Bytes value = ssl3_value(bytes_of("abc"));
    EXPECT_TRUE(sign_value(key_a(), value, AT_SIGNATURE).empty());
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_NO_KEY));

    // The public half alone, as a certificate carries it.
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_TRUE(PEM_write_bio_PUBKEY(bio, key_a().get()));
    const RsaKey pub = RsaKey::adopt(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(pub);
    EXPECT_FALSE(pub.has_private());
    EXPECT_TRUE(key_a().has_private());
    // Signing with only the public half fails with the same no-key error.
    EXPECT_TRUE(sign_value(pub, value).empty());
    EXPECT_EQ(sys::GetLastError(), error_of(NTE_NO_KEY));
    // ...which still verifies what the private key signed.
    EXPECT_EQ(verify_value(pub, value, sign_value(key_a(), value)), 0u);
}

TEST(Signature, WithDigestInfoUnlessNoHashOid) {
    ASSERT_TRUE(key_a());
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(acquire_key_context(key_a(), AT_KEYEXCHANGE, &prov));
    HCRYPTKEY pub = 0;
    ASSERT_TRUE(import_public_key(prov, key_a(), &pub));
    for (ALG_ID alg : {CALG_MD5, CALG_SHA1}) {
        HashHolder hash(alg, prov);
        hash.feed(bytes_of("abc"));
        Bytes with_oid(256), bare(256);
        // length is in/out and reused for the second call; both signatures are 256 bytes, so it
        // stays 256.
        DWORD length = 256;
        // Flags 0 sign the digest wrapped in its DigestInfo, while CRYPT_NOHASHOID signs the bare
        // digest, so the two outputs differ.
        ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, with_oid.data(), &length));
        ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, bare.data(), &length));
        EXPECT_NE(with_oid, bare);
        EXPECT_TRUE(CryptVerifySignatureW(hash.get(), with_oid.data(), 256, pub, nullptr, 0));
        EXPECT_TRUE(CryptVerifySignatureW(hash.get(), bare.data(), 256, pub, nullptr, CRYPT_NOHASHOID));
        // Verification must use the same flag as signing; a bare signature checked with flags 0
        // fails.
        EXPECT_FALSE(CryptVerifySignatureW(hash.get(), bare.data(), 256, pub, nullptr, 0));
    }
    EXPECT_TRUE(CryptDestroyKey(pub));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

// A file signed the way the suite signs a document, checked by the openssl
// program: the recovered bytes must be MD5(MD5(file)) then SHA1(SHA1(file)),
// also computed by the openssl program.
TEST(Signature, OpensslProgramRecoversTheSignedValue) {
    ASSERT_TRUE(key_a());
    char pattern[] = "/tmp/crypto_tests.XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern then names the created
    // directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // 123457 = 12 × 10240 + 577, so the last read is partial.
    const Bytes data = sample_data(123457);
    std::ofstream(dir / "data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    HCRYPTPROV prov = 0;
    ASSERT_TRUE(acquire_key_context(key_a(), AT_KEYEXCHANGE, &prov));
    Bytes value;
    {
        std::ifstream in(dir / "data.bin", std::ios::binary);
        HashHolder md5(CALG_MD5, prov), sha1(CALG_SHA1, prov);
        std::vector<char> chunk(10240);
        // A short final read fails but still sets gcount, so its 577 bytes are hashed; the loop
        // ends when a read returns nothing.
        while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
            const auto n = static_cast<DWORD>(in.gcount());
            ASSERT_TRUE(CryptHashData(md5.get(), reinterpret_cast<BYTE*>(chunk.data()), n, CRYPT_USERDATA));
            ASSERT_TRUE(CryptHashData(sha1.get(), reinterpret_cast<BYTE*>(chunk.data()), n, CRYPT_USERDATA));
        }
        HashHolder md5_again(CALG_MD5, prov), sha1_again(CALG_SHA1, prov);
        md5_again.feed(md5.value());
        sha1_again.feed(sha1.value());
        value = md5_again.value();
        const Bytes s = sha1_again.value();
        value.insert(value.end(), s.begin(), s.end());
    }
    // This context is released first because sign_value acquires its own.
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    const Bytes signature = sign_value(key_a(), value);
    ASSERT_EQ(signature.size(), 256u);

    // CryptoAPI's order is least significant byte first; openssl wants PKCS #1's.
    const Bytes big_endian(signature.rbegin(), signature.rend());
    std::ofstream(dir / "sig.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(big_endian.data()), big_endian.size());
    // The public key is written as PEM for openssl's -pubin.
    BIO* bio = BIO_new_file((dir / "pub.pem").c_str(), "w");
    ASSERT_NE(bio, nullptr);
    ASSERT_TRUE(PEM_write_bio_PUBKEY(bio, key_a().get()));
    BIO_free(bio);

    const std::string d = dir.string();
    // verifyrecover with PKCS #1 padding writes the raw 36 signed bytes. The brace group writes
    // MD5(MD5) and then SHA1(SHA1) into one expected.bin.
    const std::string command =
        "cd '" + d +
        "' && openssl pkeyutl -verifyrecover -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:pkcs1"
        " -in sig.bin -out recovered.bin"
        " && { openssl dgst -md5 -binary data.bin | openssl dgst -md5 -binary;"
        " openssl dgst -sha1 -binary data.bin | openssl dgst -sha1 -binary; } > expected.bin";
    // std::system returns 0 only if every command in the chain succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto read_all = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads every byte; a missing file gives an empty vector.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Bytes recovered = read_all(dir / "recovered.bin");
    EXPECT_EQ(recovered.size(), 36u);
    EXPECT_EQ(recovered, read_all(dir / "expected.bin"));
    EXPECT_EQ(recovered, value);
    std::filesystem::remove_all(dir);
}
