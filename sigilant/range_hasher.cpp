#include "sigilant/range_hasher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/exceptions.h"

namespace Sigilant {
namespace {

// Bytes gathered from the stream before the two hashes take them: large
// enough that handing a block to the MD5 thread (a wake-up each time) costs
// next to nothing beside hashing it.
constexpr std::size_t kBlock = 256 * kHashPiece;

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


// The ranges' bytes in order, a block at a time.
class RangeReader {
public:
    RangeReader(const FileRangeDescriptor& ranges, const std::function<bool()>& cancelled)
        : ranges_(ranges.ranges), in_(ranges.stream), cancelled_(cancelled) {
        if (in_ == nullptr) reading_failed();
    }
    // Fills `block` with up to kBlock bytes; 0 at the end. Sets cancelled()
    // and returns 0 when asked to stop.
    std::size_t fill(std::uint8_t* block) {
        std::size_t filled = 0;
        while (filled < kBlock) {
            if (left_ == 0) {
                // A stream that failed ended the last range; the check after all ranges reports it.
                if (next_ == ranges_.size() || (next_ > 0 && !in_->good())) break;
                const auto [first, last] = ranges_[next_++];
                if (!in_->good()) reading_failed();
                in_->seekg(first);
                if (!in_->good()) reading_failed();
                left_ = last >= first ? last - first + 1 : 0;
                continue;
            }
            if (cancelled_ && cancelled_()) {
                cancelled = true;
                return 0;
            }
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>({left_, static_cast<std::int64_t>(kHashPiece),
                                        static_cast<std::int64_t>(kBlock - filled)}));
            in_->read(reinterpret_cast<char*>(block + filled), static_cast<std::streamsize>(piece));
            const auto got = static_cast<std::size_t>(in_->gcount());
            filled += got;
            left_ -= static_cast<std::int64_t>(got);
            if (!in_->good()) left_ = 0;
        }
        return filled;
    }
    void finish() const {
        if (!in_->good()) reading_failed();
    }
    bool cancelled = false;

private:
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges_;
    std::istream* in_;
    const std::function<bool()>& cancelled_;
    std::size_t next_ = 0;
    std::int64_t left_ = 0;
};

}  // namespace

bool HashRanges(const FileRangeDescriptor& ranges, MD5Hash& md5, SHA1Hash& sha1,
                const std::function<bool()>& cancelled) {
    RangeReader reader(ranges, cancelled);
    // Two blocks: the next one is read while MD5 still works on the last.
    std::vector<std::uint8_t> blocks[2] = {std::vector<std::uint8_t>(kBlock), std::vector<std::uint8_t>(kBlock)};
    Md5Worker worker(md5);
    bool handed = false;
    int current = 0;
    std::size_t filled = reader.fill(blocks[current].data());
    while (filled > 0) {
        // MD5 is done with the other block once it has the one before.
        if (handed && !worker.wait()) reading_failed();
        worker.hand(blocks[current].data(), filled);
        handed = true;
        if (!sha1.HashData(blocks[current].data(), filled)) {
            worker.wait();
            reading_failed();
        }
        current ^= 1;
        filled = reader.fill(blocks[current].data());
    }
    if (handed && !worker.wait()) reading_failed();
    if (reader.cancelled) return false;
    reader.finish();
    return true;
}

}  // namespace Sigilant
