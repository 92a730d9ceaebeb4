#include "sigilant/range_hasher.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/exceptions.h"

namespace Sigilant {
namespace {

// Bytes gathered from the stream before the two hashes take them.
constexpr std::size_t kBlock = 64 * kHashPiece;

[[noreturn]] void reading_failed() { throw ZEM::XZEM(ZEM::String(u"Error reading file"), ZEM::ZEM_E_GENERAL); }

// Hashes blocks with MD5 on its own thread while the caller hashes them
// with SHA-1; hand() gives it a block and wait() returns when it is done.
class Md5Worker {
public:
    explicit Md5Worker(MD5Hash& md5) : md5_(md5), thread_([this] { run(); }) {}
    ~Md5Worker() {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void hand(const std::uint8_t* data, std::size_t size) {
        {
            std::lock_guard g(lock_);
            data_ = data;
            size_ = size;
            busy_ = true;
        }
        wake_.notify_all();
    }
    // True when every block went into the hash.
    bool wait() {
        std::unique_lock g(lock_);
        done_.wait(g, [this] { return !busy_; });
        return ok_;
    }

private:
    void run() {
        std::unique_lock g(lock_);
        for (;;) {
            wake_.wait(g, [this] { return busy_ || stop_; });
            if (stop_) return;
            const std::uint8_t* data = data_;
            const std::size_t size = size_;
            g.unlock();
            const bool ok = md5_.HashData(data, size);
            g.lock();
            ok_ = ok_ && ok;
            busy_ = false;
            done_.notify_all();
        }
    }

    MD5Hash& md5_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false, stop_ = false, ok_ = true;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace

bool HashRanges(const FileRangeDescriptor& ranges, MD5Hash& md5, SHA1Hash& sha1,
                const std::function<bool()>& cancelled) {
    std::istream* in = ranges.stream;
    if (in == nullptr) reading_failed();
    std::vector<std::uint8_t> block(kBlock);
    std::size_t filled = 0;
    Md5Worker worker(md5);
    // Both hashes take the block at once, one on each thread.
    auto flush = [&] {
        if (filled == 0) return;
        worker.hand(block.data(), filled);
        const bool ok = sha1.HashData(block.data(), filled);
        if (!worker.wait() || !ok) reading_failed();
        filled = 0;
    };
    for (const auto& [first, last] : ranges.ranges) {
        if (!in->good()) reading_failed();
        in->seekg(first);
        if (!in->good()) reading_failed();
        std::int64_t left = last >= first ? last - first + 1 : 0;
        while (left > 0) {
            if (cancelled && cancelled()) return false;
            const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(
                {left, static_cast<std::int64_t>(kHashPiece), static_cast<std::int64_t>(kBlock - filled)}));
            in->read(reinterpret_cast<char*>(block.data() + filled), static_cast<std::streamsize>(piece));
            const auto got = static_cast<std::size_t>(in->gcount());
            filled += got;
            left -= static_cast<std::int64_t>(got);
            if (filled == kBlock) flush();
            // A stream that failed ends this range; the check after all ranges reports it.
            if (!in->good()) break;
        }
    }
    flush();
    if (!in->good()) reading_failed();
    return true;
}

}  // namespace Sigilant
