#include "sigilant/background_op.h"

#include <system_error>

namespace Sigilant {

BackgroundOpBase::~BackgroundOpBase() {
    std::lock_guard g(threadLock_);
    if (!thread_.joinable()) return;
    // The last reference was the thread's own: the destructor runs on that
    // thread, which ends right after; it cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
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
