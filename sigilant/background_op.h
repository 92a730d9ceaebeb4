// BackgroundOp: one piece of slow work (loading the keyring, checking keys,
// verifying signatures) on a thread of its own, so that the host's user
// interface stays responsive.
//
// The object is reference counted. Start adds a reference on behalf of the
// thread, which the thread releases after Run has returned and the finished
// event is set; so an owner may release its reference at any time and the
// object lives until the thread is done with it. Stop sets the stop-request
// event and waits, without a time limit, until Run has returned.
//
// Threads: Run and everything it calls (the client's callbacks included) run
// on the operation's thread; Start, Stop and SetClient on the owner's. The
// thread and its owner share only the two events, the reference count and
// what a derived class guards with `lock_` (the object's own lock, which
// also guards the client pointer). Nothing throws out of Start or Stop; an
// exception that escapes Run ends the thread with E_FAIL as its exit code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/com/unknown.h"
#include "platform/sys/owned_mutex.h"
#include "sigilant/manual_event.h"

namespace Sigilant {

class BackgroundOpBase {
public:
    BackgroundOpBase(const BackgroundOpBase&) = delete;
    BackgroundOpBase& operator=(const BackgroundOpBase&) = delete;

    // The work itself; its result becomes the thread's exit code.
    virtual std::uint32_t Run() = 0;
    // S_OK when the thread runs; E_UNEXPECTED when already started; E_FAIL
    // when no thread could be made (the thread's reference is then returned).
    HRESULT Start();
    // Asks Run to stop and waits until it has returned. On an operation that
    // was never started, or from Run's own thread, it only sets the request:
    // there is no Run to wait for, or waiting would never end.
    HRESULT Stop();
    // Only sets the stop request, without waiting: for a caller that must not
    // block (one that holds a lock the operation's thread may need next).
    void RequestStop() { stopRequest_.set(); }

    // Whether the stop request is set, without waiting: the cancellation
    // answer, S_OK when cancelled and S_FALSE otherwise.
    HRESULT IsCancelled() const { return stopRequest_.is_set() ? S_OK : S_FALSE; }
    bool IsStopRequested() const { return stopRequest_.is_set(); }
    bool IsFinished() const { return finished_.is_set(); }
    // Waits for the finished event (at most `timeout` when one is given).
    bool WaitFinished(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    // Run's result once finished.
    std::uint32_t ExitCode() const { return exitCode_.load(std::memory_order_acquire); }
    // The thread's identifier (empty before Start).
    std::thread::id ThreadId() const;

protected:
    BackgroundOpBase() = default;
    virtual ~BackgroundOpBase();

    // For Run loops: sleeps until the stop request or `work` is set, or the
    // time is up. True when the stop request is set (leave Run).
    bool WaitForStopOr(const ManualResetEvent& work,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    // The reference the thread holds, on the derived COM object.
    virtual void AddThreadRef() = 0;
    virtual void ReleaseThreadRef() = 0;

    mutable sys::OwnedMutex lock_;

private:
    static void thread_procedure(BackgroundOpBase* self);

    ManualResetEvent stopRequest_, finished_;
    std::atomic<std::uint32_t> exitCode_{0};
    mutable std::mutex threadLock_;  // guards thread_ between Start, Stop and destruction
    std::thread thread_;
    bool started_ = false;
};

// `Primary` and `More` are the COM interfaces the derived operation answers.
template <class Client, class Primary = IUnknown, class... More>
class BackgroundOp : public com::Object<Primary, More...>, public BackgroundOpBase {
public:
    // The client it reports to (may be null); a reference is kept.
    void SetClient(Client* client) {
        com::Ptr<Client> fresh(client);
        std::lock_guard g(lock_);
        std::swap(client_, fresh);  // the old client is released outside the lock
    }
    com::Ptr<Client> GetClient() const {
        std::lock_guard g(lock_);
        return client_;
    }

protected:
    ~BackgroundOp() override = default;
    void AddThreadRef() override { this->AddRef(); }
    void ReleaseThreadRef() override { this->Release(); }

private:
    com::Ptr<Client> client_;
};

}  // namespace Sigilant
