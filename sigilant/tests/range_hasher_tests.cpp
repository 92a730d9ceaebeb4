// The signed byte ranges into MD5 and SHA-1 at once: the digests equal those
// of the concatenated ranges, whatever the ranges' sizes and the blocks they
// straddle, and a stream that ends early is a read error.
#include "sigilant/range_hasher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>

#include "framework/exceptions.h"

namespace Sigilant {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Computes the reference digest in one OpenSSL call over the whole string, with the output sized
// by the algorithm. An empty string still yields the digest of empty input.
Bytes digest(const EVP_MD* md, const std::string& data) {
    Bytes out(EVP_MD_get_size(md));
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
}

TEST(RangeHasher, DigestsOfTheRangesInOrder) {
    // The content depends on each byte's position, so a range read from the wrong offset changes
    // both digests.
    std::string file(3 * 655360 + 77, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // A verify-only context gives MD5Hash and SHA1Hash a provider without any key container. It is
    // released once at the end of the test.
    wincrypt::HCRYPTPROV prov = 0;
    ASSERT_TRUE(wincrypt::CryptAcquireContextW(&prov, nullptr, nullptr, wincrypt::PROV_RSA_FULL,
                                               wincrypt::CRYPT_VERIFYCONTEXT));
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    const struct {
        const char* what;
        Ranges ranges;
    } cases[] = {
        {"no range", {}},
        {"one byte", {{5, 5}}},
        {"one more than a piece", {{0, 10240}}},
        {"the whole file across blocks", {{0, size - 1}}},
        {"two ranges around a hole, the second first", {{size - 20000, size - 1}, {0, 700000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(file);
        // Each case gets a fresh stream, so reading always starts at offset zero.
        FileRangeDescriptor d{c.ranges, &in};
        MD5Hash md5(prov);
        SHA1Hash sha1(prov);
        ASSERT_TRUE(HashRanges(d, md5, sha1));
        std::string expected;
        // The expected input is the ranges joined in listed order, each inclusive of both ends.
        // For example, {5, 5} is one byte, {0, 10240} is 10241 bytes, and no range gives the
        // digests of empty input.
        for (const auto& [first, last] : c.ranges)
            expected += file.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
        EXPECT_EQ(md5.Value(), digest(EVP_md5(), expected));
        EXPECT_EQ(sha1.Value(), digest(EVP_sha1(), expected));
    }
    {
        std::istringstream in(file);
        // The range ends 10 bytes past the end of the stream, so reading runs short and must throw
        // rather than hash fewer bytes.
        FileRangeDescriptor d{{{size - 10, size + 10}}, &in};
        MD5Hash md5(prov);
        SHA1Hash sha1(prov);
        EXPECT_THROW(HashRanges(d, md5, sha1), ZEM::XZEM) << "a range past the end";
    }
    {
        std::istringstream in(file);
        FileRangeDescriptor d{{{0, size - 1}}, &in};
        MD5Hash md5(prov);
        SHA1Hash sha1(prov);
        int asked = 0;
        // The callback answers false three times and true on its fourth call. HashRanges then
        // reports false and asks no more, so the count stays at four.
        EXPECT_FALSE(HashRanges(d, md5, sha1, [&] { return ++asked > 3; }));
        EXPECT_EQ(asked, 4);
    }
    wincrypt::CryptReleaseContext(prov, 0);
}

}  // namespace
}  // namespace Sigilant
