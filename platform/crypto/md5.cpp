#include "platform/crypto/md5.h"

#include <cassert>
#include <cstring>

namespace wincrypt {
namespace {

constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t load_le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Each step's chain runs through b, the word the step before produced; the
// rest of the sum is formed off it. In the second round the function is
// taken apart, (b & d) + (c & ~d) (the two never share a bit), so that only
// one operation waits for b: the library's form waits for two.
#define ZRV_MD5_F(a, b, c, d, k, s, i) a += m[k] + kT[i] + (d ^ (b & (c ^ d))); a = rotl(a, s) + b;
#define ZRV_MD5_G(a, b, c, d, k, s, i) a += m[k] + kT[i] + (c & ~d); a += b & d; a = rotl(a, s) + b;
#define ZRV_MD5_H(a, b, c, d, k, s, i) a += m[k] + kT[i] + (b ^ c ^ d); a = rotl(a, s) + b;
#define ZRV_MD5_I(a, b, c, d, k, s, i) a += m[k] + kT[i] + (c ^ (b | ~d)); a = rotl(a, s) + b;

void blocks(std::uint32_t state[4], const std::uint8_t* p, std::size_t count) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, p += 64) {
        std::uint32_t m[16];
        for (int w = 0; w < 16; ++w) m[w] = load_le(p + 4 * w);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        ZRV_MD5_F(a, b, c, d, 0, 7, 0) ZRV_MD5_F(d, a, b, c, 1, 12, 1) ZRV_MD5_F(c, d, a, b, 2, 17, 2)
        ZRV_MD5_F(b, c, d, a, 3, 22, 3) ZRV_MD5_F(a, b, c, d, 4, 7, 4) ZRV_MD5_F(d, a, b, c, 5, 12, 5)
        ZRV_MD5_F(c, d, a, b, 6, 17, 6) ZRV_MD5_F(b, c, d, a, 7, 22, 7) ZRV_MD5_F(a, b, c, d, 8, 7, 8)
        ZRV_MD5_F(d, a, b, c, 9, 12, 9) ZRV_MD5_F(c, d, a, b, 10, 17, 10) ZRV_MD5_F(b, c, d, a, 11, 22, 11)
        ZRV_MD5_F(a, b, c, d, 12, 7, 12) ZRV_MD5_F(d, a, b, c, 13, 12, 13) ZRV_MD5_F(c, d, a, b, 14, 17, 14)
        ZRV_MD5_F(b, c, d, a, 15, 22, 15)
        ZRV_MD5_G(a, b, c, d, 1, 5, 16) ZRV_MD5_G(d, a, b, c, 6, 9, 17) ZRV_MD5_G(c, d, a, b, 11, 14, 18)
        ZRV_MD5_G(b, c, d, a, 0, 20, 19) ZRV_MD5_G(a, b, c, d, 5, 5, 20) ZRV_MD5_G(d, a, b, c, 10, 9, 21)
        ZRV_MD5_G(c, d, a, b, 15, 14, 22) ZRV_MD5_G(b, c, d, a, 4, 20, 23) ZRV_MD5_G(a, b, c, d, 9, 5, 24)
        ZRV_MD5_G(d, a, b, c, 14, 9, 25) ZRV_MD5_G(c, d, a, b, 3, 14, 26) ZRV_MD5_G(b, c, d, a, 8, 20, 27)
        ZRV_MD5_G(a, b, c, d, 13, 5, 28) ZRV_MD5_G(d, a, b, c, 2, 9, 29) ZRV_MD5_G(c, d, a, b, 7, 14, 30)
        ZRV_MD5_G(b, c, d, a, 12, 20, 31)
        ZRV_MD5_H(a, b, c, d, 5, 4, 32) ZRV_MD5_H(d, a, b, c, 8, 11, 33) ZRV_MD5_H(c, d, a, b, 11, 16, 34)
        ZRV_MD5_H(b, c, d, a, 14, 23, 35) ZRV_MD5_H(a, b, c, d, 1, 4, 36) ZRV_MD5_H(d, a, b, c, 4, 11, 37)
        ZRV_MD5_H(c, d, a, b, 7, 16, 38) ZRV_MD5_H(b, c, d, a, 10, 23, 39) ZRV_MD5_H(a, b, c, d, 13, 4, 40)
        ZRV_MD5_H(d, a, b, c, 0, 11, 41) ZRV_MD5_H(c, d, a, b, 3, 16, 42) ZRV_MD5_H(b, c, d, a, 6, 23, 43)
        ZRV_MD5_H(a, b, c, d, 9, 4, 44) ZRV_MD5_H(d, a, b, c, 12, 11, 45) ZRV_MD5_H(c, d, a, b, 15, 16, 46)
        ZRV_MD5_H(b, c, d, a, 2, 23, 47)
        ZRV_MD5_I(a, b, c, d, 0, 6, 48) ZRV_MD5_I(d, a, b, c, 7, 10, 49) ZRV_MD5_I(c, d, a, b, 14, 15, 50)
        ZRV_MD5_I(b, c, d, a, 5, 21, 51) ZRV_MD5_I(a, b, c, d, 12, 6, 52) ZRV_MD5_I(d, a, b, c, 3, 10, 53)
        ZRV_MD5_I(c, d, a, b, 10, 15, 54) ZRV_MD5_I(b, c, d, a, 1, 21, 55) ZRV_MD5_I(a, b, c, d, 8, 6, 56)
        ZRV_MD5_I(d, a, b, c, 15, 10, 57) ZRV_MD5_I(c, d, a, b, 6, 15, 58) ZRV_MD5_I(b, c, d, a, 13, 21, 59)
        ZRV_MD5_I(a, b, c, d, 4, 6, 60) ZRV_MD5_I(d, a, b, c, 11, 10, 61) ZRV_MD5_I(c, d, a, b, 2, 15, 62)
        ZRV_MD5_I(b, c, d, a, 9, 21, 63)
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef ZRV_MD5_F
#undef ZRV_MD5_G
#undef ZRV_MD5_H
#undef ZRV_MD5_I

}  // namespace

void Md5::update(const std::uint8_t* data, std::size_t size) {
    assert(!finished_);
    if (size == 0) return;
    assert(data != nullptr);
    length_ += size;
    if (pendingSize_ > 0) {
        const std::size_t take = size < 64 - pendingSize_ ? size : 64 - pendingSize_;
        std::memcpy(pending_ + pendingSize_, data, take);
        pendingSize_ += take;
        data += take;
        size -= take;
        if (pendingSize_ < 64) return;
        blocks(state_, pending_, 1);
        pendingSize_ = 0;
    }
    blocks(state_, data, size / 64);
    data += size - size % 64;
    size %= 64;
    if (size > 0) std::memcpy(pending_, data, size);
    pendingSize_ = size;
}

void Md5::finish(std::uint8_t out[kSize]) {
    assert(!finished_);
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    std::uint8_t tail[128] = {0x80};
    const std::size_t padded = pendingSize_ < 56 ? 64 : 128;
    const std::uint64_t bits = length_ * 8;
    std::uint8_t last[128];
    std::memcpy(last, pending_, pendingSize_);
    std::memcpy(last + pendingSize_, tail, padded - pendingSize_ - 8);
    for (int i = 0; i < 8; ++i) last[padded - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    blocks(state_, last, padded / 64);
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<std::uint8_t>(state_[w] >> (8 * i));
    finished_ = true;
}

}  // namespace wincrypt
