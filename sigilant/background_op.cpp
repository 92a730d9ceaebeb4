#include "sigilant/background_op.h"

#include <system_error>
#include <utility>

namespace Sigilant {
namespace {

// Threads whose operation was destroyed on the thread itself. Such a thread
// ends right after, but left detached it could still be running when this
// library is unloaded or the process's exit checks stop every thread; so each
// is kept until the next one is handed in, which joins it, and the last is
// joined at unload or exit.
class EndingThreads {
public:
    void adopt(std::thread thread) {
        std::thread earlier;
        {
            std::lock_guard g(lock_);
            if (closed_) {
                thread.detach();  // the exit is already under way
                return;
            }
            earlier = std::exchange(last_, std::move(thread));
        }
        if (earlier.joinable()) earlier.join();  // it was already at its end
    }
    void join_last() {
        std::thread last;
        {
            std::lock_guard g(lock_);
            closed_ = true;
            last = std::move(last_);
        }
        if (last.joinable()) last.join();
    }

private:
    std::mutex lock_;
    std::thread last_;
    bool closed_ = false;
};

// Never destroyed: a thread may still hand itself in while statics go.
EndingThreads& ending_threads() {
    static EndingThreads* threads = new EndingThreads;
    return *threads;
}

// Joins the last ending thread when statics are destroyed (unload or exit).
struct JoinAtExit {
    JoinAtExit() { ending_threads(); }
    ~JoinAtExit() { ending_threads().join_last(); }
} joinAtExit;

}  // namespace

BackgroundOpBase::~BackgroundOpBase() {
    std::lock_guard g(threadLock_);
    if (!thread_.joinable()) return;
    // The last reference was the thread's own: the destructor runs on that
    // thread, which ends right after; it cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id())
        ending_threads().adopt(std::move(thread_));
    else
        thread_.join();  // the thread has released its reference and touches nothing more
}

HRESULT BackgroundOpBase::Start() {
    std::lock_guard g(threadLock_);
    if (started_) return E_UNEXPECTED;
    AddThreadRef();
    try {
        thread_ = std::thread(&BackgroundOpBase::thread_procedure, this);
    } catch (const std::system_error&) {
        ReleaseThreadRef();
        return E_FAIL;
    }
    started_ = true;
    return S_OK;
}

void BackgroundOpBase::thread_procedure(BackgroundOpBase* self) {
    std::uint32_t code;
    try {
        code = self->Run();
    } catch (...) {
        // Letting it out would end the process; the owner learns of the
        // failure from the exit code.
        code = static_cast<std::uint32_t>(E_FAIL);
    }
    self->exitCode_.store(code, std::memory_order_release);
    self->finished_.set();
    self->ReleaseThreadRef();  // may destroy the object: nothing of it is touched after
}

HRESULT BackgroundOpBase::Stop() {
    stopRequest_.set();
    bool wait;
    {
        std::lock_guard g(threadLock_);
        wait = started_ && thread_.get_id() != std::this_thread::get_id();
    }
    if (wait) finished_.wait();
    return S_OK;
}

bool BackgroundOpBase::WaitFinished(std::optional<std::chrono::milliseconds> timeout) const {
    if (!timeout) {
        finished_.wait();
        return true;
    }
    return finished_.wait_for(*timeout);
}

std::thread::id BackgroundOpBase::ThreadId() const {
    std::lock_guard g(threadLock_);
    return thread_.get_id();
}

bool BackgroundOpBase::WaitForStopOr(const ManualResetEvent& work,
                                     std::optional<std::chrono::milliseconds> timeout) const {
    wait_any({&stopRequest_, &work}, timeout);
    return stopRequest_.is_set();
}

}  // namespace Sigilant
