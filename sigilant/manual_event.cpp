#include "sigilant/manual_event.h"

#include <algorithm>
#include <cassert>

namespace Sigilant {

struct ManualResetEvent::Waiter {
    std::mutex lock;
    std::condition_variable woken;
    bool signalled = false;
};

// Registers a waiter with several events for one wait_any call.
struct MultiWait {
    static void add(const ManualResetEvent& e, ManualResetEvent::Waiter* w) {
        std::lock_guard g(e.lock_);
        e.waiters_.push_back(w);
    }
    static void remove(const ManualResetEvent& e, ManualResetEvent::Waiter* w) {
        std::lock_guard g(e.lock_);
        e.waiters_.erase(std::remove(e.waiters_.begin(), e.waiters_.end(), w), e.waiters_.end());
    }
};

ManualResetEvent::~ManualResetEvent() {
    // A waiter still registered would be told about an event that is gone.
    assert(waiters_.empty() && "an event is destroyed while wait_any waits on it");
}

void ManualResetEvent::set() {
    std::lock_guard g(lock_);
    set_ = true;
    changed_.notify_all();
    for (Waiter* w : waiters_) {
        std::lock_guard wg(w->lock);
        w->signalled = true;
        w->woken.notify_all();
    }
}

void ManualResetEvent::reset() {
    std::lock_guard g(lock_);
    set_ = false;
}

bool ManualResetEvent::is_set() const {
    std::lock_guard g(lock_);
    return set_;
}

void ManualResetEvent::wait() const {
    std::unique_lock g(lock_);
    changed_.wait(g, [this] { return set_; });
}

bool ManualResetEvent::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [this] { return set_; });
}

std::optional<std::size_t> wait_any(std::initializer_list<const ManualResetEvent*> events,
                                    std::optional<std::chrono::milliseconds> timeout) {
    auto first_set = [&]() -> std::optional<std::size_t> {
        std::size_t i = 0;
        for (const ManualResetEvent* e : events) {
            if (e->is_set()) return i;
            ++i;
        }
        return std::nullopt;
    };
    ManualResetEvent::Waiter waiter;
    for (const ManualResetEvent* e : events) MultiWait::add(*e, &waiter);
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    std::optional<std::size_t> found;
    for (;;) {
        // Checked after registering, so a set between the check and the sleep
        // still marks the waiter and is not missed.
        if ((found = first_set())) break;
        std::unique_lock g(waiter.lock);
        if (!waiter.signalled) {
            if (!timeout) {
                waiter.woken.wait(g, [&] { return waiter.signalled; });
            } else if (!waiter.woken.wait_until(g, deadline, [&] { return waiter.signalled; })) {
                g.unlock();
                found = first_set();
                break;
            }
        }
        // Woken, but the event may have been reset since: look again.
        waiter.signalled = false;
    }
    for (const ManualResetEvent* e : events) MultiWait::remove(*e, &waiter);
    return found;
}

}  // namespace Sigilant
