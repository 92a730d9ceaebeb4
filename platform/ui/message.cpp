/*
 * Per-thread message queues, the clock their timers run on, and the modal loops built on them.
 * Posting appends to a Queue under its lock and notifies its condition variable. next_message is
 * the one loop behind GetMessageW, PeekMessageW and RunModalLoop: it runs sent messages, checks an
 * optional stop predicate, takes a ready message, and when asked to wait it turns the thread's
 * pumps and the driver and then sleeps until a deadline built from the next timer and the poll
 * intervals. The clock is process-wide and guarded by its own lock, and each change to it signals
 * every queue so that waiting loops recompute their deadlines.
 */
#include "platform/ui/message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/ui/detail.h"
#include "platform/ui/driver.h"

namespace ui {
namespace detail {
namespace {

// Process-wide clock state, read and written only under its own lock.
struct Clock {
    sys::OwnedMutex lock;
    ClockMode mode = ClockMode::Real;
    std::int64_t offset = 0;  // real mode: clock = steady time + offset
    // The time in Manual and Auto mode; only set_clock_mode, advance_clock and jump_clock change
    // it.
    std::uint64_t virtualNow = 0;
};

Clock& clock() {
    // Allocated on first use and never freed, so no exit-time destructor tears it down.
    static Clock* c = new Clock;
    return *c;
}

std::int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t now_locked(const Clock& c) {
    c.lock.assert_held();
    // The caller holds the lock, so mode, offset and virtualNow are read as one consistent state.
    return c.mode == ClockMode::Real ? static_cast<std::uint64_t>(steady_ms() + c.offset) : c.virtualNow;
}

// Auto mode: a waiting loop moves the clock on to its next timer.
void jump_clock(std::uint64_t to) {
    // Only moves forward and only in Auto mode. Queues are signalled after the clock lock is
    // released, so the clock lock is never held while the registry or queue locks are taken.
    bool moved = false;
    {
        std::lock_guard g(clock().lock);
        if (clock().mode == ClockMode::Auto && clock().virtualNow < to) {
            clock().virtualNow = to;
            moved = true;
        }
    }
    if (moved) signal_all();
}

// While a driver is installed, a waiting loop looks up at least this often
// so that the driver sees changes made by other threads and its own
// time-outs.
constexpr std::chrono::milliseconds kDriverPoll{100};

// None is returned only to a caller that does not wait; Stopped only when the stop predicate
// returned true.
enum class Got { Message, Quit, None, Stopped };

// Takes one message at a time and calls the procedure without holding the queue lock, so the
// procedure may itself post or send; complete wakes the sender.
void run_sent(const std::shared_ptr<Queue>& q) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard g(q->lock);
            if (q->sent.empty()) return;
            s = std::move(q->sent.front());
            q->sent.pop_front();
        }
        complete(s, call_procedure(s->hwnd, s->message, s->wParam, s->lParam));
    }
}

// The earliest due time over all timers, or nothing when the queue has none.
std::optional<std::uint64_t> next_due_locked(const Queue& q) {
    q.lock.assert_held();
    std::optional<std::uint64_t> next;
    for (const Timer& t : q.timers)
        if (!next || t.due < *next) next = t.due;
    return next;
}

// Posted messages, then the quit flag, then a due timer.
bool take_ready_locked(Queue& q, MSG* out, bool remove, Got& got) {
    q.lock.assert_held();
    if (!q.posted.empty()) {
        *out = q.posted.front();
        if (remove) q.posted.pop_front();
        // A WM_QUIT posted like any other message is also reported as Quit.
        got = out->message == WM_QUIT ? Got::Quit : Got::Message;
        return true;
    }
    if (q.quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount()};
        if (remove) q.quit = false;
        got = Got::Quit;
        return true;
    }
    std::uint64_t now = clock_ms();
    Timer* due = nullptr;
    for (Timer& t : q.timers)
        if (t.due <= now && (!due || t.due < due->due)) due = &t;
    if (!due) return false;
    *out = MSG{due->hwnd, WM_TIMER, due->id, 0, static_cast<DWORD>(now)};
    // Skips every missed period in one step: with period 100, due 1000 and now 1250, due becomes
    // 1000 + 100 × (250 / 100 + 1) = 1300. now is at least due here, so the subtraction cannot
    // wrap.
    if (remove) due->due += due->period * ((now - due->due) / due->period + 1);
    got = Got::Message;
    return true;
}

// Other event loops that share this thread (the browser engine's): turned
// whenever the loop waits, and at least every kPumpPoll while they are there.
constexpr auto kPumpPoll = std::chrono::milliseconds(5);
struct Pump {
    int id;
    std::function<bool()> run;
};
std::vector<Pump>& thread_pumps() {
    // Each thread has its own list, so adding or removing a pump affects only the calling thread.
    thread_local std::vector<Pump> pumps;
    return pumps;
}
bool run_pumps() {
    bool worked = false;
    // A pump may add or remove pumps while it runs.
    std::vector<Pump> pumps = thread_pumps();
    // The call comes first in the expression, so every pump runs even after an earlier one
    // reported work.
    for (const Pump& p : pumps) worked = p.run() || worked;
    return worked;
}

Got next_message(MSG* out, bool remove, bool wait, const std::function<bool()>& stop) {
    std::shared_ptr<Queue> q = my_queue();
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard g(q->lock);
            // Snapshot of the signal counter. Comparing it again just before sleeping turns any
            // signal that arrives meanwhile (a clock change, EndDialog) into one more pass instead
            // of a missed wakeup.
            seen = q->signals;
        }
        run_sent(q);
        // Sent messages are run before the stop check, so a pending send is not left waiting when
        // a modal loop ends.
        if (stop && stop()) return Got::Stopped;
        {
            std::lock_guard g(q->lock);
            // A message sent between run_sent and this lock sends the loop round again, so sent
            // messages always come before posted ones.
            if (!q->sent.empty()) continue;
            Got got;
            if (take_ready_locked(*q, out, remove, got)) return got;
        }
        if (!wait) return Got::None;
        // A pump that did work may have posted something, so the queue is checked again before any
        // sleep.
        if (run_pumps()) continue;

        std::shared_ptr<Driver> driver = installed_driver();
        if (driver && driver->idle(current_modal_window())) continue;

        std::unique_lock lk(q->lock);
        // Rechecked under the lock that the wait below releases atomically, so a notify sent after
        // this check is not lost.
        if (!q->sent.empty() || !q->posted.empty() || q->quit || q->signals != seen) continue;
        std::optional<std::uint64_t> next = next_due_locked(*q);
        std::uint64_t now = clock_ms();
        if (next && *next <= now) continue;
        ClockMode mode = clock_mode();
        if (next && mode == ClockMode::Auto) {
            // The lock is dropped first because jump_clock signals every queue, and signalling
            // this queue takes its lock again.
            lk.unlock();
            jump_clock(*next);
            continue;
        }
        auto steadyNow = std::chrono::steady_clock::now();
        auto deadline = std::chrono::steady_clock::time_point::max();
        // Only the real clock moves by itself. With next 1500 and now 1200 the wait lasts 300 ms.
        // In Manual mode no timer deadline is set, and the loop wakes when advance_clock signals
        // it.
        if (next && mode == ClockMode::Real) deadline = steadyNow + std::chrono::milliseconds(*next - now);
        if (driver) deadline = std::min(deadline, steadyNow + kDriverPoll);
        if (!thread_pumps().empty()) deadline = std::min(deadline, steadyNow + kPumpPoll);
        if (deadline == std::chrono::steady_clock::time_point::max())
            q->wake.wait(lk);
        else
            q->wake.wait_until(lk, deadline);
    }
}

bool post_to(const std::shared_ptr<Queue>& q, const MSG& m) {
    {
        std::lock_guard g(q->lock);
        // Fails once the queue is no longer alive; the notify happens after the lock is released.
        if (!q->alive) return false;
        q->posted.push_back(m);
    }
    q->wake.notify_all();
    return true;
}

// Whether the window exists and is the calling thread's (last error set when not).
bool own_window(HWND hwnd) {
    std::lock_guard g(registry().lock);
    Window* w = find_locked(hwnd);
    if (!w) {
        sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (w->thread != GetCurrentThreadId()) {
        sys::SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return false;
    }
    return true;
}

}  // namespace

// The counter is bumped under the lock, so a loop that has not yet gone to sleep still sees a
// changed counter and does not block.
void signal(const std::shared_ptr<Queue>& q) {
    {
        std::lock_guard g(q->lock);
        ++q->signals;
    }
    q->wake.notify_all();
}

void signal_all() {
    // Queues are collected under the registry lock and signalled after it is released, so no queue
    // lock is ever taken while the registry lock is held.
    std::vector<std::shared_ptr<Queue>> queues;
    {
        std::lock_guard g(registry().lock);
        for (auto& [t, q] : registry().queues) queues.push_back(q);
    }
    for (auto& q : queues) signal(q);
}

// done and result are written under the sender's lock, which the sender holds while it tests done.
void complete(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
    {
        std::lock_guard g(sent->sender->lock);
        sent->result = result;
        sent->done = true;
    }
    sent->sender->wake.notify_all();
}

void kill_timers_of(HWND h, const std::shared_ptr<Queue>& q) {
    if (!q) return;
    std::lock_guard g(q->lock);
    std::erase_if(q->timers, [h](const Timer& t) { return t.hwnd == h; });
}

}  // namespace detail

using detail::find_locked;
using detail::registry;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<detail::Queue> q;
    // A null window posts to the calling thread's own queue.
    if (!hwnd) {
        q = detail::my_queue();
    } else {
        q = detail::queue_of_window(hwnd);
        if (!q) {
            sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    // A queue that is no longer alive reports the same error as a window that does not exist.
    if (!q || !detail::post_to(q, MSG{hwnd, msg, wParam, lParam, GetTickCount()})) {
        sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<detail::Queue> q = detail::queue_of(threadId);
    if (!q || !detail::post_to(q, MSG{nullptr, msg, wParam, lParam, GetTickCount()})) {
        sys::SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD thread = 0;
    std::shared_ptr<detail::Queue> target = detail::queue_of_window(hwnd, &thread);
    if (!target) {
        sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the window's own thread the procedure is called directly, bypassing the queue.
    if (thread == GetCurrentThreadId()) return detail::call_procedure(hwnd, msg, wParam, lParam);

    std::shared_ptr<detail::Queue> me = detail::my_queue();
    auto sent = std::make_shared<detail::SentMessage>(detail::SentMessage{hwnd, msg, wParam, lParam, me});
    {
        std::lock_guard g(target->lock);
        // The target's thread has ended; the call returns 0 without setting a last error.
        if (!target->alive) return 0;
        target->sent.push_back(sent);
    }
    target->wake.notify_all();
    // Wait, running what other threads send to this one meanwhile, so that
    // two threads sending to each other do not wait for ever.
    std::unique_lock lk(me->lock);
    // done is tested under me->lock, which complete also takes, so the wakeup cannot slip in
    // between the test and the wait.
    while (!sent->done) {
        if (!me->sent.empty()) {
            std::shared_ptr<detail::SentMessage> in = std::move(me->sent.front());
            me->sent.pop_front();
            lk.unlock();
            detail::complete(in, detail::call_procedure(in->hwnd, in->message, in->wParam, in->lParam));
            lk.lock();
            continue;
        }
        me->wake.wait(lk);
    }
    return sent->result;
}

int GetMessageW(MSG* msg) {
    if (!msg) return -1;
    return detail::next_message(msg, true, true, {}) == detail::Got::Quit ? 0 : 1;
}

BOOL PeekMessageW(MSG* msg, UINT removeFlags) {
    if (!msg) return FALSE;
    // Never waits; the quit flag is cleared only with PM_REMOVE.
    detail::Got got = detail::next_message(msg, (removeFlags & PM_REMOVE) != 0, false, {});
    return got == detail::Got::Message || got == detail::Got::Quit ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    // Thread messages with a null window are not dispatched.
    if (!msg || !msg->hwnd) return 0;
    return detail::call_procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
    std::shared_ptr<detail::Queue> q = detail::my_queue();
    {
        std::lock_guard g(q->lock);
        // A flag rather than a queued message: a repeated call keeps only the last exit code, and
        // WM_QUIT comes after every posted message.
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->wake.notify_all();
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
    if (id == 0) {
        sys::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!detail::own_window(hwnd)) return 0;
    // An elapse below 10 ms, including 0, becomes 10.
    std::uint64_t period = std::max<UINT>(elapse, 10);
    std::shared_ptr<detail::Queue> q = detail::my_queue();
    std::lock_guard g(q->lock);
    std::uint64_t due = clock_ms() + period;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != q->timers.end())
        *it = detail::Timer{hwnd, id, period, due};
    else
        q->timers.push_back(detail::Timer{hwnd, id, period, due});
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!detail::own_window(hwnd)) return FALSE;
    std::shared_ptr<detail::Queue> q = detail::my_queue();
    std::lock_guard g(q->lock);
    // erase_if returns the number removed; FALSE when no timer had this window and id.
    return std::erase_if(q->timers, [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; }) ? TRUE
                                                                                                        : FALSE;
}

ClockMode set_clock_mode(ClockMode mode) {
    ClockMode previous;
    {
        detail::Clock& c = detail::clock();
        std::lock_guard g(c.lock);
        previous = c.mode;
        // Read in the old mode before the switch. With a virtual time of 5000 and steady_ms at
        // 2000, the offset becomes 3000, so the real clock continues from 5000; switching to a
        // virtual mode freezes the clock at now.
        std::uint64_t now = detail::now_locked(c);
        if (mode == ClockMode::Real)
            c.offset = static_cast<std::int64_t>(now) - detail::steady_ms();
        else
            c.virtualNow = now;
        c.mode = mode;
    }
    // Waiting loops must recompute their deadlines on the new clock.
    detail::signal_all();
    return previous;
}

ClockMode clock_mode() {
    std::lock_guard g(detail::clock().lock);
    return detail::clock().mode;
}

BOOL advance_clock(DWORD ms) {
    {
        std::lock_guard g(detail::clock().lock);
        if (detail::clock().mode == ClockMode::Real) return FALSE;
        // Manual and Auto mode both accept this; Auto may still jump further when a loop waits.
        detail::clock().virtualNow += ms;
    }
    detail::signal_all();
    return TRUE;
}

std::uint64_t clock_ms() {
    std::lock_guard g(detail::clock().lock);
    return detail::now_locked(detail::clock());
}

// Keeps the low 32 bits, so the tick count wraps after 2^32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(clock_ms()); }

INT_PTR RunModalLoop(HWND hwnd) {
    if (!detail::own_window(hwnd)) return -1;
    HWND owner = GetWindow(hwnd, GW_OWNER);
    // The owner is disabled, and later re-enabled, only when it was enabled at the start.
    bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) EnableWindow(owner, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    detail::modal_stack().push_back(hwnd);

    INT_PTR result = 0;
    // The stop predicate. A destroyed window ends the loop with result 0. An end request is
    // consumed and its flag reset, so a later loop on the same window is not ended by it.
    auto ended = [&] {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) return true;
        if (!w->endRequested) return false;
        result = w->endResult;
        w->endRequested = false;
        return true;
    };
    bool quit = false;
    MSG m{};
    for (;;) {
        detail::Got got = detail::next_message(&m, true, true, ended);
        if (got == detail::Got::Stopped) break;
        if (got == detail::Got::Quit) {
            quit = true;
            break;
        }
        DispatchMessageW(&m);
    }

    detail::modal_stack().pop_back();
    if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(hwnd)) ShowWindow(hwnd, SW_HIDE);
    // WM_QUIT ends only this nested loop; it is posted again with the same exit code so the outer
    // loop also sees it.
    if (quit) PostQuitMessage(static_cast<int>(m.wParam));
    return result;
}

INT_PTR ModalDialog(HWND dialog, LPARAM initParam) {
    if (!detail::own_window(dialog)) return -1;
    // The dialog belongs to this thread, so this call runs its procedure directly.
    SendMessageW(dialog, WM_INITDIALOG, 0, initParam);
    INT_PTR result = RunModalLoop(dialog);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    return result;
}

BOOL EndDialog(HWND hwnd, INT_PTR result) {
    std::shared_ptr<detail::Queue> q;
    {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) {
            sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The flag is set under the registry lock that the loop's stop predicate also takes; the
        // signal wakes the window's thread so that predicate is evaluated again.
        w->endRequested = true;
        w->endResult = result;
        q = w->queue;
    }
    if (q) detail::signal(q);
    return TRUE;
}

HWND current_modal_window() {
    auto& stack = detail::modal_stack();
    return stack.empty() ? nullptr : stack.back();
}

int add_loop_pump(std::function<bool()> pump) {
    // The counter is shared by all threads, so ids are unique across them.
    static std::atomic<int> next{1};
    int id = next++;
    detail::thread_pumps().push_back({id, std::move(pump)});
    return id;
}

void remove_loop_pump(int id) {
    // Removes only from the calling thread's list.
    std::erase_if(detail::thread_pumps(), [id](const detail::Pump& p) { return p.id == id; });
}

}  // namespace ui
