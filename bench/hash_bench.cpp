// MD5 and SHA-1 of one file through the suite's hash objects, the way signing
// feeds them (pieces of at most 10240 bytes to both hashes), beside md5sum and
// sha1sum on the same file in the same run.
//
// Usage: hash_bench [MiB] [rounds]   (defaults 1024 and 3)
//
// MD5 alone is timed twice, the suite's own (platform/crypto/md5.h) and
// OpenSSL's, to show what computing it ourselves buys. Two ways of feeding
// both hashes are timed: one thread handing every piece to MD5 then
// SHA-1, as a plain reading of the signing steps does; and a reader filling
// shared 1 MiB buffers that it hashes with SHA-1 while a second thread hashes
// them with MD5, so the pair costs about as much as MD5 alone. Each figure is the
// best of the rounds; the file is read once before timing so every contender
// reads it from the page cache.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "platform/crypto/hash.h"

using namespace wincrypt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSignPiece = 10240;  // what signing hands to CryptHashData
constexpr std::size_t kBuffer = 1 << 20;   // one read of the parallel reader
constexpr std::size_t kSlots = 8;          // buffers in flight between reader and hashers

void check(BOOL ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

std::string hex(const std::vector<BYTE>& bytes) {
    std::string out;
    char two[3];
    for (BYTE b : bytes) std::snprintf(two, sizeof two, "%02x", b), out += two;
    return out;
}

struct Pair {
    std::string md5, sha1;
};

class Hasher {
public:
    Hasher(HCRYPTPROV prov, ALG_ID alg) { check(CryptCreateHash(prov, alg, 0, 0, &hash_), "CryptCreateHash"); }
    ~Hasher() { CryptDestroyHash(hash_); }
    // Feeds a buffer the way signing does: in pieces of at most kSignPiece.
    void feed(const BYTE* data, std::size_t length) {
        for (std::size_t at = 0; at < length; at += kSignPiece) {
            const auto n = static_cast<DWORD>(std::min(kSignPiece, length - at));
            check(CryptHashData(hash_, data + at, n, CRYPT_USERDATA), "CryptHashData");
        }
    }
    std::string value() {
        std::vector<BYTE> out(20);
        DWORD length = static_cast<DWORD>(out.size());
        check(CryptGetHashParam(hash_, HP_HASHVAL, out.data(), &length, 0), "CryptGetHashParam");
        out.resize(length);
        return hex(out);
    }

private:
    HCRYPTHASH hash_ = 0;
};

int open_or_throw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

// Reads as much as asked unless the file ends first.
std::size_t read_full(int fd, BYTE* buffer, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, buffer + got, length - got);
        if (n < 0) throw std::runtime_error("read failed");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Pair one_thread(HCRYPTPROV prov, const std::string& path) {
    Hasher md5(prov, CALG_MD5), sha1(prov, CALG_SHA1);
    const int fd = open_or_throw(path);
    std::vector<BYTE> piece(kSignPiece);
    while (std::size_t n = read_full(fd, piece.data(), piece.size())) {
        md5.feed(piece.data(), n);
        sha1.feed(piece.data(), n);
    }
    ::close(fd);
    return {md5.value(), sha1.value()};
}

// Hands the file to `take` in pieces of kBuffer bytes.
void for_each_buffer(const std::string& path, const std::function<void(const BYTE*, std::size_t)>& take) {
    const int fd = open_or_throw(path);
    std::vector<BYTE> buffer(kBuffer);
    while (std::size_t n = read_full(fd, buffer.data(), buffer.size())) take(buffer.data(), n);
    ::close(fd);
}

// MD5 alone, read in 1 MiB pieces: through the suite's hash object, or
// OpenSSL's digest directly.
std::string md5_only(HCRYPTPROV prov, const std::string& path) {
    Hasher md5(prov, CALG_MD5);
    for_each_buffer(path, [&](const BYTE* data, std::size_t n) { md5.feed(data, n); });
    return md5.value();
}

std::string openssl_md5_only(const std::string& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("EVP_DigestInit_ex");
    for_each_buffer(path, [&](const BYTE* data, std::size_t n) {
        if (EVP_DigestUpdate(ctx.get(), data, n) != 1) throw std::runtime_error("EVP_DigestUpdate");
    });
    std::vector<BYTE> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), value.data(), &length) != 1) throw std::runtime_error("EVP_DigestFinal_ex");
    value.resize(length);
    return hex(value);
}

// MD5, the slower of the two, on a thread of its own; this thread reads into a
// ring of shared buffers and hashes each with SHA-1 while the MD5 thread works
// behind it. Two threads, not three: on a two-core machine a third (a reader
// of its own) only competes with the hashers. A slot is refilled only when
// both hashes have finished with it.
Pair two_threads(HCRYPTPROV prov, const std::string& path) {
    struct Slot {
        std::vector<BYTE> data = std::vector<BYTE>(kBuffer);
        std::size_t length = 0;
    };
    std::vector<Slot> slots(kSlots);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t filled = 0;  // buffers handed to the MD5 thread so far
    bool at_end = false;
    std::size_t md5_done = 0;  // buffers the MD5 thread has finished

    Hasher md5(prov, CALG_MD5), sha1(prov, CALG_SHA1);
    std::thread md5_thread([&] {
        for (std::size_t next = 0;; ++next) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return next < filled || at_end; });
                if (next >= filled) return;
            }
            const Slot& slot = slots[next % kSlots];
            md5.feed(slot.data.data(), slot.length);
            {
                std::lock_guard lock(mutex);
                md5_done = next + 1;
            }
            changed.notify_all();
        }
    });

    const int fd = open_or_throw(path);
    for (std::size_t next = 0;; ++next) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return next < md5_done + kSlots; });
        }
        Slot& slot = slots[next % kSlots];
        slot.length = read_full(fd, slot.data.data(), slot.data.size());
        {
            std::lock_guard lock(mutex);
            if (slot.length == 0)
                at_end = true;
            else
                filled = next + 1;
        }
        changed.notify_all();
        if (slot.length == 0) break;
        sha1.feed(slot.data.data(), slot.length);
    }
    ::close(fd);
    md5_thread.join();
    return {md5.value(), sha1.value()};
}

// The first word of a tool's output: the hex value for md5sum and sha1sum.
std::string run_tool(const std::string& tool, const std::string& path) {
    const std::string command = tool + " '" + path + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("cannot run " + tool);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    if (::pclose(out) != 0 || !got) throw std::runtime_error(tool + " failed");
    return std::string(line, std::strcspn(line, " "));
}

template <class F>
double best_seconds(int rounds, F&& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void write_file(const std::string& path, std::size_t mib) {
    std::vector<BYTE> block(kBuffer);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    for (std::size_t i = 0; i < mib; ++i) {
        // Different bytes in every MiB, so no block repeats the one before.
        for (auto& b : block) x ^= x << 13, x ^= x >> 7, x ^= x << 17, b = static_cast<BYTE>(x >> 32);
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) throw std::runtime_error("write failed");
    }
    if (std::fclose(f) != 0) throw std::runtime_error("write failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: hash_bench [MiB > 0] [rounds > 0]\n");
        return 2;
    }
    char pattern[] = "/tmp/hash_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string path = (dir / "data.bin").string();
    int status = 0;
    try {
        write_file(path, mib);
        HCRYPTPROV prov = 0;
        check(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT),
              "CryptAcquireContextW");

        std::string md5sum, sha1sum, ours, openssl;
        Pair one, two;
        md5sum = run_tool("md5sum", path);  // warms the page cache for everybody
        const double t_md5sum = best_seconds(rounds, [&] { md5sum = run_tool("md5sum", path); });
        const double t_sha1sum = best_seconds(rounds, [&] { sha1sum = run_tool("sha1sum", path); });
        const double t_ours = best_seconds(rounds, [&] { ours = md5_only(prov, path); });
        const double t_openssl = best_seconds(rounds, [&] { openssl = openssl_md5_only(path); });
        const double t_one = best_seconds(rounds, [&] { one = one_thread(prov, path); });
        const double t_two = best_seconds(rounds, [&] { two = two_threads(prov, path); });
        CryptReleaseContext(prov, 0);

        for (const Pair& p : {one, two, Pair{ours, sha1sum}, Pair{openssl, sha1sum}}) {
            if (p.md5 != md5sum || p.sha1 != sha1sum) {
                std::fprintf(stderr, "hash_bench: values differ from md5sum/sha1sum\n");
                status = 1;
            }
        }
        const double gib = static_cast<double>(mib) / 1024.0;
        std::printf("hash_bench: %zu MiB, best of %d\n", mib, rounds);
        std::printf("  md5sum                          %7.3f s  %7.1f MiB/s\n", t_md5sum, mib / t_md5sum);
        std::printf("  sha1sum                         %7.3f s  %7.1f MiB/s\n", t_sha1sum, mib / t_sha1sum);
        std::printf("  MD5 alone, the suite's         %7.3f s  %7.3f x md5sum  %7.3f x OpenSSL's\n", t_ours,
                    t_ours / t_md5sum, t_ours / t_openssl);
        std::printf("  MD5 alone, OpenSSL's           %7.3f s  %7.3f x md5sum\n", t_openssl, t_openssl / t_md5sum);
        std::printf("  MD5+SHA-1, one thread           %7.3f s  %7.3f x md5sum  %7.3f x (md5sum+sha1sum)\n", t_one,
                    t_one / t_md5sum, t_one / (t_md5sum + t_sha1sum));
        std::printf("  MD5+SHA-1, two threads          %7.3f s  %7.3f x md5sum  %7.3f x (md5sum+sha1sum)\n", t_two,
                    t_two / t_md5sum, t_two / (t_md5sum + t_sha1sum));
        std::printf("  (%.2f GiB; a ratio below 1 is faster than the reference)\n", gib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hash_bench: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
