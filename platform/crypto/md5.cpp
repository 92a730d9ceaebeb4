/*
 * Computes MD5 incrementally. update collects bytes into 64-byte blocks and hands each full block
 * to blocks, which runs sixteen steps in each of four rounds over the chaining state. finish pads
 * what is left, appends the length and writes the digest. The Md5 object holds the state, the
 * running byte count and the partial block between calls; any number of update calls may come
 * before the single finish.
 */
#include "platform/crypto/md5.h"

#include <algorithm>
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

// n is always between 4 and 23 here, so neither shift reaches 32, which would be undefined for a
// 32-bit value.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word byte by byte, little-endian, so the result does not depend on the host's byte
// order or on p's alignment.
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
// Each step shifts the roles of a, b, c and d by one place, so the word a step produces becomes
// the next step's b; i numbers the steps 0 to 63 and picks their kT constant.
#define ZRV_MD5_FOUR(STEP, i, k0, k1, k2, k3, s0, s1, s2, s3)                                   \
    STEP(a, b, c, d, k0, s0, i) STEP(d, a, b, c, k1, s1, i + 1) STEP(c, d, a, b, k2, s2, i + 2) \
    STEP(b, c, d, a, k3, s3, i + 3)

// Hashes count consecutive 64-byte blocks starting at p; a count of 0 leaves state untouched. The
// four words stay in locals across all blocks and are stored back once at the end.
void blocks(std::uint32_t state[4], const std::uint8_t* p, std::size_t count) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, p += 64) {
        std::uint32_t m[16];
        for (int w = 0; w < 16; ++w) m[w] = load_le(p + 4 * w);
        // The chain before this block, added back after the 64 steps so each block's result builds
        // on every block before it.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        // Four steps at a time: the words they take and their rotations.
        ZRV_MD5_FOUR(ZRV_MD5_F, 0, 0, 1, 2, 3, 7, 12, 17, 22)
        ZRV_MD5_FOUR(ZRV_MD5_F, 4, 4, 5, 6, 7, 7, 12, 17, 22)
        ZRV_MD5_FOUR(ZRV_MD5_F, 8, 8, 9, 10, 11, 7, 12, 17, 22)
        ZRV_MD5_FOUR(ZRV_MD5_F, 12, 12, 13, 14, 15, 7, 12, 17, 22)
        ZRV_MD5_FOUR(ZRV_MD5_G, 16, 1, 6, 11, 0, 5, 9, 14, 20)
        ZRV_MD5_FOUR(ZRV_MD5_G, 20, 5, 10, 15, 4, 5, 9, 14, 20)
        ZRV_MD5_FOUR(ZRV_MD5_G, 24, 9, 14, 3, 8, 5, 9, 14, 20)
        ZRV_MD5_FOUR(ZRV_MD5_G, 28, 13, 2, 7, 12, 5, 9, 14, 20)
        ZRV_MD5_FOUR(ZRV_MD5_H, 32, 5, 8, 11, 14, 4, 11, 16, 23)
        ZRV_MD5_FOUR(ZRV_MD5_H, 36, 1, 4, 7, 10, 4, 11, 16, 23)
        ZRV_MD5_FOUR(ZRV_MD5_H, 40, 13, 0, 3, 6, 4, 11, 16, 23)
        ZRV_MD5_FOUR(ZRV_MD5_H, 44, 9, 12, 15, 2, 4, 11, 16, 23)
        ZRV_MD5_FOUR(ZRV_MD5_I, 48, 0, 7, 14, 5, 6, 10, 15, 21)
        ZRV_MD5_FOUR(ZRV_MD5_I, 52, 12, 3, 10, 1, 6, 10, 15, 21)
        ZRV_MD5_FOUR(ZRV_MD5_I, 56, 8, 15, 6, 13, 6, 10, 15, 21)
        ZRV_MD5_FOUR(ZRV_MD5_I, 60, 4, 11, 2, 9, 6, 10, 15, 21)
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
#undef ZRV_MD5_FOUR

}  // namespace

// First tops up a pending partial block; if it is still short, the bytes simply wait. Then whole
// blocks are hashed straight from data, and the remainder of fewer than 64 bytes becomes the new
// pending start. Example: 10 pending and 100 given: 54 complete the block, 46 remain, none of them
// a whole block, so 46 end up pending.
void Md5::update(const std::uint8_t* data, std::size_t size) {
    assert(!finished_);
    if (size == 0) return;
    assert(data != nullptr);
    // Counts every byte, pending ones included, because finish writes this total as the message
    // length.
    length_ += size;
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(size, 64 - pendingSize_);
        std::memcpy(pending_ + pendingSize_, data, take);
        pendingSize_ += take;
        data += take;
        size -= take;
        if (pendingSize_ < 64) return;
        blocks(state_, pending_, 1);
        pendingSize_ = 0;
    }
    // When fewer than 64 bytes remain, size / 64 is 0 and blocks does nothing.
    blocks(state_, data, size / 64);
    data += size - size % 64;
    size %= 64;
    if (size > 0) std::memcpy(pending_, data, size);
    pendingSize_ = size;
}

void Md5::finish(std::uint8_t out[kSize]) {
    assert(!finished_);
    // The pending bytes, 0x80, zeros up to 56 bytes into a block, then the length in bits.
    std::uint8_t last[128] = {};
    std::memcpy(last, pending_, pendingSize_);
    last[pendingSize_] = 0x80;
    // Example: 55 pending bytes put 0x80 at byte 55 and the length in bytes 56 to 63, so one
    // block. With 56 pending, 0x80 lands at byte 56 and leaves no room for the 8-byte length, so
    // the padding spills into a second block.
    const std::size_t padded = pendingSize_ < 56 ? 64 : 128;
    // The bit count is written little-endian into the last 8 bytes and wraps modulo 2^64, which is
    // how MD5 defines the length field.
    const std::uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; ++i) last[padded - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    blocks(state_, last, padded / 64);
    // The digest is the four state words in order, each written little-endian.
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<std::uint8_t>(state_[w] >> (8 * i));
    finished_ = true;
}

}  // namespace wincrypt
