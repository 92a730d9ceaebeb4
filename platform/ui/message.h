// The per-thread message queue: posted and sent messages, the quit flag,
// timers, the clock they run on, and modal loops.
//
// A thread gets its queue on its first window, message or timer call (the
// Windows idiom PeekMessageW(&msg, PM_NOREMOVE) makes one); messages posted
// to a window go to the queue of the window's thread. GetMessageW and
// PeekMessageW first run the messages other threads are sending to this
// thread, then return posted messages in the order they were posted, then
// WM_QUIT once PostQuitMessage was called, then WM_TIMER for a due timer.
// A timer's WM_TIMER never piles up: a late timer gives one message and
// keeps its rhythm (the next is due at the next multiple of its period).
//
// While a loop waits for work, the installed driver (driver.h) gets the
// chance to act as the person would.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

namespace ui {

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // GetTickCount() when posted
};

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Posts to the queue of the window's thread (a null window: the calling
// thread's queue). Any thread may post.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts a message without a window; fails with ERROR_INVALID_THREAD_ID when
// the thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// On the window's thread: calls the window procedure. From another thread:
// queues the message for the window's thread and waits for its result,
// running the messages sent to the waiting thread meanwhile. 0 when the
// window is gone (or goes away, or its thread ends) before it is handled.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Waits for a message; returns 0 for WM_QUIT, -1 for a null msg, else 1.
int GetMessageW(MSG* msg);
// Returns TRUE when a message was there (PM_REMOVE takes it out).
BOOL PeekMessageW(MSG* msg, UINT removeFlags);
// Calls the procedure of the message's window when it belongs to the
// calling thread; returns its result (0 otherwise).
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);

// Starts (or, with an id in use, restarts) a timer of a window of the
// calling thread; WM_TIMER(id) arrives every `elapse` ms (at least 10).
// Returns the id, 0 on failure (no window, a window of another thread, or
// id 0).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// The clock timers and time-outs run on. Real by default; tests switch to a
// virtual clock that moves only when advanced (Manual), or that in
// addition jumps to a thread's next timer whenever that thread's loop waits
// with nothing else to do (Auto). The clock never runs backwards across a
// switch. Code that measures user-interface time-outs reads GetTickCount
// from here so that they follow the virtual clock.
enum class ClockMode { Real, Manual, Auto };
ClockMode set_clock_mode(ClockMode mode);  // returns the previous mode
ClockMode clock_mode();
// Moves a virtual clock forward; FALSE (and no effect) on the real clock.
BOOL advance_clock(DWORD ms);
// Milliseconds on this clock, and their low 32 bits as the tick count.
std::uint64_t clock_ms();
DWORD GetTickCount();

// Runs a nested message loop for a window of the calling thread until
// EndDialog(hwnd, result) (also when called before the loop starts), the
// window is destroyed, or WM_QUIT arrives (which is posted again for the
// outer loop). The window's owner is disabled for the duration when it was
// enabled, and enabled again afterwards only in that case; the window is
// shown. Returns the EndDialog result, 0 when the loop ended otherwise, -1
// for no window or a window of another thread.
INT_PTR RunModalLoop(HWND hwnd);
// What DialogBox does with a dialog that the caller has created (hidden,
// with its controls): sends WM_INITDIALOG (WPARAM 0, LPARAM initParam), runs
// it modally, then destroys it. Returns as RunModalLoop.
INT_PTR ModalDialog(HWND dialog, LPARAM initParam = 0);
// Ends the modal loop of the window with `result` (any thread may call).
BOOL EndDialog(HWND hwnd, INT_PTR result);
// The window of the innermost modal loop running on the calling thread.
HWND current_modal_window();

// Another event loop that runs on this thread (the browser engine's): every
// message loop of the thread turns it while it waits, at least every few
// milliseconds. `pump` does what is ready without blocking and says whether
// it did anything. Returns an id for remove_loop_pump.
int add_loop_pump(std::function<bool()> pump);
void remove_loop_pump(int id);

}  // namespace ui
