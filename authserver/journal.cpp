#include "authserver/journal.h"

#include <cstdio>

#include "authserver/sqlite_db.h"

namespace Authd {

namespace {
// Records queued before record() waits for the writer.
constexpr std::size_t kMaxQueued = 16384;
// How long plain records wait for others to share their commit, and how many
// end that wait early. Each commit is a disk flush; under load, fewer and
// larger ones leave the processor to the clients.
constexpr std::chrono::milliseconds kGatherTime{5};
constexpr std::size_t kGatherRecords = 1024;
}  // namespace

struct Journal::Outcome {
    bool done = false;
    std::string error;  // empty when written
};

Journal::Journal(const std::string& path) : db_(sql::open_connection(path, false)) {
    writer_ = std::thread([this] { write_loop(); });
}

Journal::~Journal() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    writer_.join();
    sqlite3_close(db_);
}

void Journal::record(RequestRecord r) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueued || stopping_; });
    queue_.push_back(Item{std::nullopt, std::move(r), nullptr});
    // The writer needs a word only when it may be asleep or has enough to
    // write; waking it for every record would cost a system call each.
    bool wake = queue_.size() == 1 || queue_.size() == kGatherRecords;
    lock.unlock();
    if (wake) queued_.notify_one();
}

void Journal::record_grant(const Grant& g, RequestRecord r) {
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard lock(mutex_);
        // Not held back by the bound: a grant's client is already waiting.
        queue_.push_back(Item{g, std::move(r), outcome});
        ++waiting_;
    }
    queued_.notify_one();
    wait_for(outcome);
}

void Journal::flush() {
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Item{std::nullopt, std::nullopt, outcome});
        ++waiting_;
    }
    queued_.notify_one();
    wait_for(outcome);
}

void Journal::wait_for(const std::shared_ptr<Outcome>& o) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return o->done; });
    if (!o->error.empty()) throw StoreError(o->error);
}

void Journal::write_loop() {
    for (;;) {
        std::deque<Item> batch;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            // Someone waiting for a commit ends the gathering at once.
            queued_.wait_for(lock, kGatherTime,
                             [this] { return waiting_ > 0 || queue_.size() >= kGatherRecords || stopping_; });
            batch.swap(queue_);
            waiting_ = 0;
        }
        room_.notify_all();
        write_batch(batch);
    }
}

void Journal::write_batch(std::deque<Item>& batch) {
    std::string error;
    try {
        sql::Transaction t(db_);
        sql::Statement grant(db_,
                             "INSERT INTO grants(cookie, granted_at, login, full_name, fingerprint, key_bits, file, "
                             "hash, client_time, peer) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::Statement request(db_,
                               "INSERT INTO requests(at, peer, login, code, line, file, hash, reply_code, reply) "
                               "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const Item& item : batch) {
            if (const auto& g = item.grant) {
                grant.bind(1, g->cookie).bind(2, g->grantedAt).bind(3, g->login).bind(4, g->fullName);
                grant.bind(5, g->fingerprint).bind(6, static_cast<long long>(g->keyBits)).bind(7, g->file);
                grant.bind(8, g->hash).bind(9, g->clientTime).bind(10, g->peer).step();
                grant.reset();
            }
            if (const auto& r = item.request) {
                request.bind(1, r->at).bind(2, r->peer).bind(3, r->login).bind(4, r->code).bind(5, r->line);
                request.bind(6, r->file).bind(7, r->hash).bind(8, r->replyCode).bind(9, r->reply).step();
                request.reset();
            }
        }
        t.commit();
    } catch (const StoreError& e) {
        error = e.what();
        std::fprintf(stderr, "zrv-authd: cannot record %zu request(s): %s\n", batch.size(), e.what());
    }
    {
        std::lock_guard lock(mutex_);
        for (Item& item : batch)
            if (item.outcome) {
                item.outcome->done = true;
                item.outcome->error = error;
            }
    }
    written_.notify_all();
}

}  // namespace Authd
