/*
 * Tests the ui message layer: posting and sending between threads, the order in which a queue
 * hands out posted messages, WM_QUIT and timers, the manual, auto and real clocks, failures on
 * destroyed windows and ended threads, and modal dialog loops. Most tests give a window a lambda
 * procedure and pump it with GetMessageW, PeekMessageW and DispatchMessageW, which here take no
 * window or range filter. A test that depends on time sets the clock mode before it creates
 * timers. Recorder from ui_test keeps the messages a procedure saw, for comparing their order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/ui/message.h"
#include "platform/ui/tests/ui_test.h"

namespace {

using namespace ui;
using uitest::Recorder;

class Messages : public uitest::UiTest {};

// Drains what is ready without waiting; returns the messages taken.
std::vector<MSG> drain() {
    // Each message is dispatched as it is taken, so procedures run. The returned copies let tests
    // count what came.
    std::vector<MSG> r;
    MSG m;
    // Stops at the first empty peek; a timer that is not yet due is not waited for.
    while (PeekMessageW(&m, PM_REMOVE)) {
        r.push_back(m);
        DispatchMessageW(&m);
    }
    return r;
}

TEST_F(Messages, PostsFromManyThreadsArriveInOrderOnTheWindowsThread) {
    // 900 posts in all, 300 from each of three threads.
    constexpr int kSenders = 3, kEach = 300;
    std::vector<std::pair<WPARAM, LPARAM>> got;
    // Every thread id the procedure ran on; it must end up holding only the owner's.
    std::set<DWORD> procThreads;
    // The promise hands out the window and its thread only after the window exists, so no sender
    // posts to a window not yet made.
    std::promise<std::pair<HWND, DWORD>> ready;
    std::thread owner([&] {
        HWND w = CreateWindowExW(0, u"Sink", u"", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_USER) {
                got.emplace_back(wp, lp);
                procThreads.insert(GetCurrentThreadId());
            }
            return DefWindowProcW(h, m, wp, lp);
        });
        ready.set_value({w, GetCurrentThreadId()});
        MSG m;
        while (GetMessageW(&m) > 0) DispatchMessageW(&m);
    });
    auto [target, ownerThread] = ready.get_future().get();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessageW(target, WM_USER, s, i));
        });
    for (auto& t : senders) t.join();
    // Posted after everything else, so it is taken after everything else.
    EXPECT_TRUE(PostThreadMessageW(ownerThread, WM_QUIT, 0, 0));
    // The owner's loop ends when GetMessageW returns 0 for WM_QUIT, so this join returns only
    // after every post was dispatched.
    owner.join();

    ASSERT_EQ(got.size(), static_cast<std::size_t>(kSenders * kEach));
    // next[s] is the index expected next from sender s. Senders may interleave, but each one's
    // posts must come 0, 1, 2 and so on.
    std::map<WPARAM, LPARAM> next;
    for (auto [s, i] : got) {
        EXPECT_EQ(i, next[s]) << "sender " << s;
        next[s] = i + 1;
    }
    EXPECT_EQ(procThreads, std::set<DWORD>{ownerThread});
}

TEST_F(Messages, PostedComeBeforeQuitAndQuitBeforeTimers) {
    set_clock_mode(ClockMode::Manual);
    Recorder r;
    HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, r.proc());
    // Timer 9 is due at 100, before anything is posted, yet it comes last.
    SetTimer(w, 9, 100);
    advance_clock(100);
    PostMessageW(w, WM_USER + 1, 0, 0);
    // The quit code 3 comes back as WM_QUIT's wParam.
    PostQuitMessage(3);
    // Posted after the quit, yet still taken before it.
    PostMessageW(w, WM_USER + 2, 0, 0);

    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u) << "PM_NOREMOVE leaves it";
    std::vector<UINT> order;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(PeekMessageW(&m, PM_REMOVE));
        order.push_back(m.message);
        if (m.message == WM_QUIT) {
            EXPECT_EQ(m.wParam, 3u);
        }
    }
    // Posted messages come in post order, then WM_QUIT, then the due timer.
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT, WM_TIMER}));
    // The timer was taken once and is not due again until 200.
    EXPECT_FALSE(PeekMessageW(&m, PM_REMOVE));
}

TEST_F(Messages, SendFromAnotherThreadRunsOnTheOwnerBeforePostedMessages) {
    Recorder r;
    HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        // The thread id is logged in place of lParam, so the last check can see where each call
        // ran.
        r.entries.push_back({h, m, wp, static_cast<LPARAM>(GetCurrentThreadId())});
        // Answers WM_USER + 2 with twice wParam: 21 gives 42.
        return m == WM_USER + 2 ? LRESULT(wp * 2) : LRESULT{0};
    });
    PostMessageW(w, WM_USER + 1, 0, 0);
    std::atomic<LRESULT> result{-1};
    // SendMessageW from another thread blocks until the owner runs the procedure.
    std::thread sender([&] { result = SendMessageW(w, WM_USER + 2, 21, 0); });
    MSG m;
    // Peeking runs the sent message although a posted one is waiting.
    while (r.messages(WM_USER + 2).empty()) {
        // While the send is waiting, the posted WM_USER + 1 stays first in the queue.
        ASSERT_TRUE(PeekMessageW(&m, PM_NOREMOVE));
        EXPECT_EQ(m.message, WM_USER + 1u);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_EQ(result, 42);
    ASSERT_EQ(GetMessageW(&m), 1);
    DispatchMessageW(&m);
    // WM_CREATE came at creation and the sent message while peeking. The posted one ran only when
    // GetMessageW took it.
    EXPECT_EQ(r.messages(), (std::vector<UINT>{WM_CREATE, WM_USER + 2, WM_USER + 1}));
    for (auto& e : r.entries) EXPECT_EQ(static_cast<DWORD>(e.lParam), GetCurrentThreadId());
}

TEST_F(Messages, ThreadsSendingToEachOtherDoNotDeadlock) {
    HWND mine = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, [](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        // Answers WM_USER + 1 with ten times wParam.
        return m == WM_USER + 1 ? LRESULT(wp * 10) : DefWindowProcW(h, m, wp, lp);
    });
    std::promise<std::pair<HWND, DWORD>> ready;
    std::thread other([&] {
        HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
            // Sends back to the thread that is waiting for this very answer.
            return m == WM_USER ? SendMessageW(mine, WM_USER + 1, wp, 0) + 1 : DefWindowProcW(h, m, wp, lp);
        });
        ready.set_value({w, GetCurrentThreadId()});
        MSG m;
        while (GetMessageW(&m) > 0) DispatchMessageW(&m);
    });
    auto [theirs, theirThread] = ready.get_future().get();
    // This thread sends 4 and waits. The other thread sends WM_USER + 1 back, which this thread
    // answers while waiting, so the result is 4 * 10 + 1 = 41.
    EXPECT_EQ(SendMessageW(theirs, WM_USER, 4, 0), 41);
    PostThreadMessageW(theirThread, WM_QUIT, 0, 0);
    other.join();
    EXPECT_FALSE(IsWindow(theirs)) << "gone with its thread";
    // A send to the window that is gone gives 0.
    EXPECT_EQ(SendMessageW(theirs, WM_USER, 4, 0), 0);
}

TEST_F(Messages, SendToAThreadThatEndsWithoutAnsweringReturnsZero) {
    std::promise<HWND> ready;
    std::atomic<bool> sending{false};
    std::thread silent([&] {
        HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, [](HWND, UINT, WPARAM, LPARAM) { return LRESULT{7}; });
        ready.set_value(w);
        while (!sending) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });  // ends without ever taking a message
    HWND w = ready.get_future().get();
    sending = true;
    // The waiting sender gets 0 when the thread ends, not the 7 the procedure would have answered.
    EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
    silent.join();
}

TEST_F(Messages, TimersFollowTheManualClockWithoutPilingUp) {
    set_clock_mode(ClockMode::Manual);
    HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr);
    // For a window timer, SetTimer returns the id it was given.
    ASSERT_EQ(SetTimer(w, 7, 333), 7u);
    auto ticks = [] {
        int n = 0;
        for (const MSG& m : drain()) {
            EXPECT_EQ(m.message, WM_TIMER);
            EXPECT_EQ(m.wParam, 7u);
            ++n;
        }
        return n;
    };
    struct Step {
        DWORD advance;
        int ticks;
    } steps[] = {
        {332, 0}, {1, 1},     // due at 333
        {1000, 1},            // 1333: three periods late, one message
        {331, 0}, {1, 1},     // keeps its rhythm: next at 1665
    };
    // Due times stay on multiples of 333 from the start. By 1333 the times 333, 666, 999 and 1332
    // have all passed, but only one message comes, and the next is due at 1665 = 5 * 333.
    for (const Step& s : steps) {
        advance_clock(s.advance);
        EXPECT_EQ(ticks(), s.ticks) << "after advancing " << s.advance;
    }
    // Setting an existing id again restarts it, with the new period counted from now.
    ASSERT_EQ(SetTimer(w, 7, 1000), 7u) << "restarts";
    advance_clock(999);
    EXPECT_EQ(ticks(), 0);
    advance_clock(1);
    EXPECT_EQ(ticks(), 1);
    EXPECT_TRUE(KillTimer(w, 7));
    // A second kill finds no timer.
    EXPECT_FALSE(KillTimer(w, 7));
    advance_clock(5000);
    EXPECT_EQ(ticks(), 0);

    // Timer 8 goes with its window before it is ever due.
    SetTimer(w, 8, 50);
    DestroyWindow(w);
    advance_clock(100);
    EXPECT_EQ(ticks(), 0) << "timers die with their window";

    UINT_PTR fromOther = 1;
    HWND mine = CreateWindowExW(0, u"W", u"", 0, nullptr);
    // Setting a timer on a window owned by another thread gives 0.
    std::thread([&] { fromOther = SetTimer(mine, 1, 10); }).join();
    EXPECT_EQ(fromOther, 0u) << "a window of another thread";
    // A null window fails, and so does id 0.
    EXPECT_EQ(SetTimer(nullptr, 1, 10), 0u);
    EXPECT_EQ(SetTimer(mine, 0, 10), 0u);
}

TEST_F(Messages, AutoClockRunsAThirtySecondTimeoutWithoutWaiting) {
    set_clock_mode(ClockMode::Auto);
    int ticks = 0;
    HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_TIMER && wp == 1) ++ticks;
        if (m == WM_TIMER && wp == 2) {
            KillTimer(h, 1);
            KillTimer(h, 2);
            PostQuitMessage(0);
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    DWORD start = GetTickCount();
    auto realStart = std::chrono::steady_clock::now();
    // Timer 1 ticks every 333 ms. At 30000, timer 2 kills both and quits, so 30000 / 333 = 90
    // ticks (ending at 29970) come first.
    SetTimer(w, 1, 333);
    SetTimer(w, 2, 30000);
    MSG m;
    while (GetMessageW(&m) > 0) DispatchMessageW(&m);
    EXPECT_EQ(ticks, 90) << "333 ms ticks before the 30 s time-out";
    // The tick count moves by exactly 30 s, while the real-time check allows under 10 s.
    EXPECT_EQ(GetTickCount() - start, 30000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(Messages, RealClockTimerWakesAWaitingLoop) {
    HWND w = CreateWindowExW(0, u"W", u"", 0, nullptr);
    std::uint64_t start = clock_ms();
    SetTimer(w, 1, 30);
    MSG m;
    // Blocks until the real clock reaches the 30 ms due time.
    ASSERT_EQ(GetMessageW(&m), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_GE(clock_ms() - start, 30u);
    EXPECT_FALSE(advance_clock(10)) << "the real clock cannot be advanced";
}

TEST_F(Messages, ClockNeverRunsBackwardsAcrossSwitches) {
    std::uint64_t t0 = clock_ms();
    // The manual clock goes on from the current time.
    set_clock_mode(ClockMode::Manual);
    advance_clock(100000);
    std::uint64_t t1 = clock_ms();
    EXPECT_GE(t1, t0 + 100000);
    // set_clock_mode returns the mode it replaces. Time does not go back when the real clock
    // resumes.
    EXPECT_EQ(set_clock_mode(ClockMode::Real), ClockMode::Manual);
    EXPECT_GE(clock_ms(), t1);
}

TEST_F(Messages, BadTargetsFail) {
    HWND stale = CreateWindowExW(0, u"W", u"", 0, nullptr);
    DestroyWindow(stale);
    // Cleared first, so the error read afterwards is the post's own.
    sys::SetLastError(0);
    EXPECT_FALSE(PostMessageW(stale, WM_USER, 0, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(stale, WM_USER, 0, 0), 0);
    EXPECT_EQ(SendMessageW(nullptr, WM_USER, 0, 0), 0);

    DWORD ended = 0;
    std::thread([&] { ended = GetCurrentThreadId(); }).join();  // a thread that never had a queue
    sys::SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(ended, WM_USER, 0, 0));
    EXPECT_EQ(sys::GetLastError(), ERROR_INVALID_THREAD_ID);

    // Null message pointers fail: GetMessageW with -1, the others with false or 0.
    EXPECT_EQ(GetMessageW(nullptr), -1);
    EXPECT_FALSE(PeekMessageW(nullptr, PM_REMOVE));
    EXPECT_EQ(DispatchMessageW(nullptr), 0);
    MSG toStale{stale, WM_USER, 0, 0, 0};
    EXPECT_EQ(DispatchMessageW(&toStale), 0);
    // Both modal entry points answer -1 when the window is destroyed or null, and EndDialog on a
    // destroyed window fails.
    EXPECT_EQ(RunModalLoop(stale), -1);
    EXPECT_EQ(ModalDialog(nullptr), -1);
    EXPECT_FALSE(EndDialog(stale, 1));
    EXPECT_EQ(current_modal_window(), nullptr);
}

// ---- modal loops ----

enum class End { InInitDialog, FromPostedMessage, ByDestroying, FromAnotherThread };

TEST_F(Messages, ModalDialogDisablesOnlyAnEnabledOwnerAndEndsAsAsked) {
    struct Case {
        const char* name;
        bool ownerEnabled;
        End end;
        INT_PTR result;
    } cases[] = {
        {"enabled owner, EndDialog from the loop", true, End::FromPostedMessage, 17},
        {"disabled owner stays disabled", false, End::FromPostedMessage, 17},
        {"EndDialog during WM_INITDIALOG", true, End::InInitDialog, 3},
        {"dialog destroyed in the loop", true, End::ByDestroying, 0},
        {"EndDialog from a worker thread", true, End::FromAnotherThread, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner starts enabled or disabled as the case says, and after the dialog it must be
        // as it was.
        HWND owner = CreateWindowExW(0, u"Frame", u"Plotara", WS_VISIBLE | (c.ownerEnabled ? 0 : WS_DISABLED), nullptr);
        std::vector<BOOL> ownerEnabledInLoop, dialogVisibleInLoop;
        std::thread worker;
        HWND dlg = CreateWindowExW(0, u"#32770", u"Dialog", WS_POPUP | WS_CAPTION, owner, 0,
                                   [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
                                       // WM_INITDIALOG carries ModalDialog's second argument, 99,
                                       // in lParam.
                                       if (m == WM_INITDIALOG) {
                                           EXPECT_EQ(lp, 99);
                                           // The InInitDialog case also posts WM_USER through the
                                           // else below. Its in-loop logs are not checked, and
                                           // drain clears whatever is left.
                                           if (c.end == End::InInitDialog) EndDialog(h, c.result);
                                           if (c.end == End::FromAnotherThread)
                                               worker = std::thread([h, &c] { EndDialog(h, c.result); });
                                           else
                                               PostMessageW(h, WM_USER, 0, 0);
                                       }
                                       if (m == WM_USER) {
                                           // Logged inside the loop: the owner must be disabled
                                           // there and the dialog shown.
                                           ownerEnabledInLoop.push_back(IsWindowEnabled(owner));
                                           dialogVisibleInLoop.push_back(IsWindowVisible(h));
                                           EXPECT_EQ(current_modal_window(), h);
                                           if (c.end == End::ByDestroying)
                                               DestroyWindow(h);
                                           else
                                               EndDialog(h, c.result);
                                       }
                                       return DefWindowProcW(h, m, wp, lp);
                                   });
        EXPECT_EQ(ModalDialog(dlg, 99), c.result);
        if (worker.joinable()) worker.join();
        if (c.end == End::FromPostedMessage || c.end == End::ByDestroying) {
            EXPECT_EQ(ownerEnabledInLoop, std::vector<BOOL>{FALSE});
            EXPECT_EQ(dialogVisibleInLoop, std::vector<BOOL>{TRUE});
        }
        EXPECT_EQ(IsWindowEnabled(owner), c.ownerEnabled ? TRUE : FALSE);
        EXPECT_FALSE(IsWindow(dlg));
        EXPECT_EQ(current_modal_window(), nullptr);
        DestroyWindow(owner);
        // Clears anything left queued, so the next case starts with an empty queue.
        drain();
    }
}

TEST_F(Messages, QuitEndsModalLoopsAndReachesTheOuterLoop) {
    HWND owner = CreateWindowExW(0, u"Frame", u"Plotara", WS_VISIBLE, nullptr);
    HWND inner = nullptr;
    INT_PTR innerResult = -5;
    HWND outer = CreateWindowExW(0, u"#32770", u"Outer", WS_POPUP, owner, 0, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_INITDIALOG) PostMessageW(h, WM_USER, 0, 0);
        if (m == WM_USER) {
            // The inner dialog is owned by the outer one, so while its loop runs the outer dialog
            // is disabled.
            inner = CreateWindowExW(0, u"#32770", u"Inner", WS_POPUP, h, 0, [&](HWND i, UINT im, WPARAM, LPARAM) {
                if (im == WM_INITDIALOG) PostMessageW(i, WM_USER, 0, 0);
                if (im == WM_USER) {
                    EXPECT_FALSE(IsWindowEnabled(h)) << "the outer dialog owns the inner one";
                    EndDialog(h, 1);  // the outer loop ends once the inner one returns
                    // The quit ends the inner loop with 0. The outer dialog, already ended, then
                    // returns 1.
                    PostQuitMessage(4);
                }
                return LRESULT{0};
            });
            innerResult = ModalDialog(inner);
            EXPECT_TRUE(IsWindowEnabled(h));
        }
        return DefWindowProcW(h, m, wp, lp);
    });
    EXPECT_EQ(ModalDialog(outer), 1);
    EXPECT_EQ(innerResult, 0) << "ended by WM_QUIT";
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG m;
    // After both loops, WM_QUIT is left waiting in the queue.
    ASSERT_TRUE(PeekMessageW(&m, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT) << "posted again for the outer loop";
    EXPECT_EQ(m.wParam, 4u);
}

}  // namespace
