// Writes grants and request records to the store's database on a thread and
// connection of its own, many to one transaction: a record waits at most for
// the commit in progress, so a burst of requests costs a few commits, not one
// each. A grant is waited for: record_grant returns only once its commit is
// on disk (synchronous=FULL), so a cookie that reaches a client is never lost,
// even if the process is killed right after, and it does not wait for
// others to join its commit. A plain request record waits up to 5 ms for
// others to share its commit, so it is written within a few milliseconds;
// one still queued when the process is killed is lost; a flush() or the
// destructor writes every one queued. The database must have been opened by a Store first (it makes the
// tables).
//
// Thread-safe. record_grant throws StoreError when its commit fails (nothing
// of that transaction is kept); a failed commit of plain records is reported
// on standard error. record() waits while too many records are queued, so a
// stuck disk slows clients down instead of filling memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "authserver/store.h"

struct sqlite3;

namespace Authd {

class Journal {
public:
    explicit Journal(const std::string& path);
    // Writes what is queued, then stops.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void record(RequestRecord r);
    void record_grant(const Grant& g, RequestRecord r);
    // Returns once everything queued before the call is written.
    void flush();

private:
    struct Outcome;
    struct Item {
        std::optional<Grant> grant;
        std::optional<RequestRecord> request;  // none for a flush marker
        std::shared_ptr<Outcome> outcome;      // for those who wait
    };
    void write_loop();
    void write_batch(std::deque<Item>& batch);
    void wait_for(const std::shared_ptr<Outcome>& o);

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::condition_variable queued_, written_, room_;
    std::deque<Item> queue_;
    std::size_t waiting_ = 0;  // queued items whose callers wait for their commit
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace Authd
