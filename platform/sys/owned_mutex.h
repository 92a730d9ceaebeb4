// A mutex that knows which thread holds it, so that a function that must be
// called with it held can assert so:
//
//   Block* block_locked(State& s, HGLOBAL h) {
//       s.lock.assert_held();
//       ...
//
// It works with std::lock_guard and std::unique_lock, and with
// std::condition_variable_any (which unlocks and relocks through it, so the
// owner stays right across a wait). The asserts run in builds without NDEBUG.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace sys {

class OwnedMutex {
public:
    void lock() {
        m_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!m_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }
    // Relaxed is enough: only the calling thread ever stores its own id.
    bool held() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void assert_held() const { assert(held() && "the lock must be held"); }

private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace sys
