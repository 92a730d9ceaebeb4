// A manual-reset event: once set it stays set, releasing every waiter, until
// it is reset. Background operations use two of them (stop request,
// finished), and a Run loop waits on its stop request together with a work
// signal of its own (wait_any).
//
// Every operation may be called from any thread. Lock order: an event's
// lock before a waiter's lock; wait_any never holds an event's lock while it
// sleeps. Setting an event happens-before every wait that sees it set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

namespace Sigilant {

class ManualResetEvent {
public:
    ManualResetEvent() = default;
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;
    ~ManualResetEvent();

    void set();
    void reset();
    // Tests without waiting.
    bool is_set() const;
    void wait() const;
    // True when set within the time.
    bool wait_for(std::chrono::milliseconds timeout) const;

    // A caller of wait_any, told when any of its events is set.
    struct Waiter;

private:
    friend struct MultiWait;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool set_ = false;
    // Callers of wait_any sleeping on this event among others.
    mutable std::vector<Waiter*> waiters_;
};

// Waits until one of the events is set, or the time is up (none: no limit).
// The index of the first set event in the list, or nothing on time-out.
std::optional<std::size_t> wait_any(std::initializer_list<const ManualResetEvent*> events,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace Sigilant
