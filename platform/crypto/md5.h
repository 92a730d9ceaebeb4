// MD5 (RFC 1321) computed here rather than by OpenSSL, for the hash objects
// and file checksums that run over whole documents: signing and checking a
// large document cost about as much as MD5 of it, and this schedule is about
// 7 % faster than the library's on the machines we measured
// (bench/hash_bench). Certificate fingerprints (a few hundred bytes), SHA-1
// and everything else stay with OpenSSL.
//
// Usage: Md5 m; m.update(p, n)...; m.finish(out). update after finish is a
// programming error (asserted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wincrypt {

class Md5 {
public:
    static constexpr std::size_t kSize = 16;

    void update(const std::uint8_t* data, std::size_t size);
    // Writes the 16-byte digest; the object takes no more data.
    void finish(std::uint8_t out[kSize]);

private:
    std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint64_t length_ = 0;  // bytes taken so far
    std::uint8_t pending_[64];  // the start of an incomplete block
    std::size_t pendingSize_ = 0;
    bool finished_ = false;
};

}  // namespace wincrypt
