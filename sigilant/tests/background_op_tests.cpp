// The background operation's start, completion, cancellation and lifetime.
// These tests also run under ThreadSanitizer (make tsan), which reports any
// access the operation's thread and its owner make without ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sigilant/background_op.h"

namespace Sigilant {
namespace {

using namespace std::chrono_literals;

struct ITestClient : IUnknown {
    static constexpr IID iid = make_guid("6E0F3C1A-54B2-4D7E-9A61-0C2B8F4E7D15");
    using base = IUnknown;
    virtual HRESULT Report(int value) = 0;
};

class Client final : public com::Object<ITestClient> {
public:
    HRESULT Report(int value) override {
        std::lock_guard g(lock_);
        values_.push_back(value);
        threads_.push_back(std::this_thread::get_id());
        return S_OK;
    }
    std::vector<int> values() const {
        std::lock_guard g(lock_);
        return values_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard g(lock_);
        return threads_;
    }

private:
    mutable std::mutex lock_;
    std::vector<int> values_;
    std::vector<std::thread::id> threads_;
};

// What a test sees of an operation, also after the operation is gone.
struct Record {
    ManualResetEvent gate;       // Run waits for it where a test says so
    ManualResetEvent destroyed;  // set by the destructor
    std::atomic<bool> runReturned{false};
    std::atomic<bool> finishedWhenDestroyed{false};
    std::atomic<std::thread::id> runThread{};
};

enum class Work {
    Return42,          // returns at once
    WaitForGate,       // waits for the record's gate, ignoring the stop request
    LoopUntilStopped,  // long steps that test the stop request without waiting
    ServeWork,         // waits for work or the stop request, reports each item to the client
    Throw,
};

class TestOp final : public BackgroundOp<ITestClient> {
public:
    TestOp(Work work, std::shared_ptr<Record> record) : work_(work), record_(std::move(record)) {}

    ManualResetEvent workSignal;
    std::atomic<int> pending{0};

    std::uint32_t Run() override {
        record_->runThread = std::this_thread::get_id();
        std::uint32_t result = run_work();
        record_->runReturned = true;
        return result;
    }

private:
    ~TestOp() override {
        record_->finishedWhenDestroyed = IsFinished();
        record_->destroyed.set();
    }

    std::uint32_t run_work() {
        switch (work_) {
            case Work::Return42: return 42;
            case Work::WaitForGate: record_->gate.wait(); return 1;
            case Work::LoopUntilStopped: {
                std::uint32_t steps = 0;
                while (IsCancelled() == S_FALSE) {
                    ++steps;
                    std::this_thread::yield();
                }
                return steps;
            }
            case Work::ServeWork: {
                int served = 0;
                while (!WaitForStopOr(workSignal)) {
                    // Reset before taking the items, so an item added meanwhile sets it again.
                    workSignal.reset();
                    for (int n = pending.exchange(0); n > 0; --n)
                        if (auto client = GetClient()) client->Report(++served);
                }
                return static_cast<std::uint32_t>(served);
            }
            case Work::Throw: throw std::runtime_error("failed work");
        }
        return 0;
    }

    Work work_;
    std::shared_ptr<Record> record_;
};

com::Ptr<TestOp> make_op(Work work, const std::shared_ptr<Record>& record) { return com::make<TestOp>(work, record); }

TEST(BackgroundOp, RunsOnItsOwnThreadAndFinishes) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::Return42, record);
    EXPECT_EQ(op->ThreadId(), std::thread::id());
    ASSERT_EQ(op->Start(), S_OK);
    ASSERT_TRUE(op->WaitFinished());
    EXPECT_TRUE(op->IsFinished());
    EXPECT_TRUE(record->runReturned);
    EXPECT_EQ(op->ExitCode(), 42u);
    EXPECT_NE(record->runThread.load(), std::this_thread::get_id());
    EXPECT_EQ(record->runThread.load(), op->ThreadId());
    EXPECT_FALSE(op->IsStopRequested());
    EXPECT_EQ(op->Stop(), S_OK);  // after the end: returns at once
}

TEST(BackgroundOp, StartsOnlyOnce) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::Return42, record);
    ASSERT_EQ(op->Start(), S_OK);
    EXPECT_EQ(op->Start(), E_UNEXPECTED);
    op->WaitFinished();
}

TEST(BackgroundOp, StopReturnsOnlyAfterRunHasReturned) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::LoopUntilStopped, record);
    EXPECT_EQ(op->IsCancelled(), S_FALSE);
    ASSERT_EQ(op->Start(), S_OK);
    EXPECT_EQ(op->Stop(), S_OK);
    EXPECT_TRUE(record->runReturned);
    EXPECT_TRUE(op->IsFinished());
    EXPECT_EQ(op->IsCancelled(), S_OK);
    EXPECT_EQ(op->Stop(), S_OK);  // again: at once
}

TEST(BackgroundOp, StopWaitsForRunThatIgnoresTheRequest) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::WaitForGate, record);
    ASSERT_EQ(op->Start(), S_OK);
    std::thread stopper([&] { op->Stop(); });
    // The stopper cannot return before the gate opens, whatever the timing.
    ASSERT_FALSE(op->WaitFinished(50ms));
    EXPECT_FALSE(record->runReturned);
    record->gate.set();
    stopper.join();
    EXPECT_TRUE(record->runReturned);
    EXPECT_EQ(op->ExitCode(), 1u);
}

TEST(BackgroundOp, StopOfAnOperationNeverStartedReturnsAtOnce) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::Return42, record);
    EXPECT_EQ(op->Stop(), S_OK);
    EXPECT_TRUE(op->IsStopRequested());
    EXPECT_FALSE(op->IsFinished());
    op.reset();
    EXPECT_TRUE(record->destroyed.is_set());
    EXPECT_FALSE(record->runReturned);
}

TEST(BackgroundOp, OwnerReleasingFirstKeepsItAliveUntilTheThreadEnds) {
    auto record = std::make_shared<Record>();
    {
        auto op = make_op(Work::WaitForGate, record);
        ASSERT_EQ(op->Start(), S_OK);
    }  // the owner's last reference goes while Run still waits
    EXPECT_FALSE(record->destroyed.wait_for(20ms));
    record->gate.set();
    record->destroyed.wait();
    EXPECT_TRUE(record->runReturned);
    EXPECT_TRUE(record->finishedWhenDestroyed);
}

TEST(BackgroundOp, AnExceptionFromRunEndsTheThreadWithAFailure) {
    auto record = std::make_shared<Record>();
    auto op = make_op(Work::Throw, record);
    ASSERT_EQ(op->Start(), S_OK);
    op->WaitFinished();
    EXPECT_EQ(op->ExitCode(), static_cast<std::uint32_t>(E_FAIL));
    EXPECT_FALSE(record->runReturned);
}

TEST(BackgroundOp, ServesWorkOnItsThreadUntilStopped) {
    auto record = std::make_shared<Record>();
    auto client = com::make<Client>();
    auto op = make_op(Work::ServeWork, record);
    op->SetClient(client.get());
    EXPECT_EQ(client->ref_count(), 2u);
    ASSERT_EQ(op->Start(), S_OK);
    for (int i = 0; i < 200; ++i) {
        op->pending.fetch_add(1);
        op->workSignal.set();
        if (i % 16 == 0) std::this_thread::yield();
    }
    // Every item is served before the stop: wait until the client has them all.
    for (int spins = 0; client->values().size() < 200u && spins < 20000; ++spins) std::this_thread::sleep_for(1ms);
    op->Stop();
    std::vector<int> values = client->values();
    ASSERT_EQ(values.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], i + 1);
    for (std::thread::id t : client->threads()) EXPECT_EQ(t, op->ThreadId());
    EXPECT_EQ(op->ExitCode(), 200u);
    op.reset();
    // The thread's reference may outlive Stop by a moment: the object goes with it.
    record->destroyed.wait();
    // The test's destructor runs before the base's, which lets the client go:
    // wait for that moment (a guard, not a measurement).
    for (int spins = 0; client->ref_count() != 1u && spins < 20000; ++spins) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(client->ref_count(), 1u);  // released with the operation
}

TEST(BackgroundOp, ClientCanBeReplacedWhileRunning) {
    auto record = std::make_shared<Record>();
    auto first = com::make<Client>(), second = com::make<Client>();
    auto op = make_op(Work::ServeWork, record);
    op->SetClient(first.get());
    ASSERT_EQ(op->Start(), S_OK);
    std::thread feeder([&] {
        for (int i = 0; i < 100; ++i) {
            op->pending.fetch_add(1);
            op->workSignal.set();
        }
    });
    op->SetClient(second.get());
    op->SetClient(nullptr);
    feeder.join();
    op->Stop();
    EXPECT_EQ(first->ref_count(), 1u);
    EXPECT_EQ(second->ref_count(), 1u);
}

// Many operations started, stopped from two threads at once and released
// while their threads end: every one finishes once and is destroyed once.
TEST(BackgroundOp, ConcurrentStopsAndReleases) {
    constexpr int kOps = 24;
    std::vector<std::shared_ptr<Record>> records;
    std::vector<com::Ptr<TestOp>> ops;
    for (int i = 0; i < kOps; ++i) {
        records.push_back(std::make_shared<Record>());
        ops.push_back(make_op(i % 3 == 0 ? Work::Return42 : Work::LoopUntilStopped, records.back()));
        ASSERT_EQ(ops.back()->Start(), S_OK);
    }
    auto stop_all = [&] {
        for (auto& op : ops) op->Stop();
    };
    std::thread a(stop_all), b(stop_all);
    a.join();
    b.join();
    for (auto& op : ops) EXPECT_TRUE(op->IsFinished());
    ops.clear();
    for (auto& r : records) {
        r->destroyed.wait();
        EXPECT_TRUE(r->runReturned);
        EXPECT_TRUE(r->finishedWhenDestroyed);
    }
}

TEST(ManualResetEvent, StaysSetUntilReset) {
    ManualResetEvent e;
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(1ms));
    e.set();
    e.wait();
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_TRUE(e.is_set());
    e.reset();
    EXPECT_FALSE(e.is_set());
}

TEST(ManualResetEvent, WaitAnyGivesTheFirstSetEventOrNothing) {
    ManualResetEvent a, b;
    EXPECT_FALSE(wait_any({&a, &b}, 1ms));
    b.set();
    EXPECT_EQ(wait_any({&a, &b}), 1u);
    a.set();
    EXPECT_EQ(wait_any({&a, &b}), 0u);
}

TEST(ManualResetEvent, WaitAnyWakesWhenAnotherThreadSets) {
    ManualResetEvent a, b;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(wait_any({&a, &b}), 1u);
        woke = true;
    });
    EXPECT_FALSE(woke);
    b.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace Sigilant
