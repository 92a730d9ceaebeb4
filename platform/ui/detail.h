// Internal to zrvui: the window list, the thread queues and what the
// source files share. Not for use outside platform/ui.
//
// Locks: the registry lock and each queue lock are never held together, and
// nothing is called back (window procedures, drivers) while one is held.
// The clock has its own lock, taken last. Functions named *_locked must be
// called with their lock held, and assert it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sys/owned_mutex.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace ui {
struct HFONT__;
}

namespace ui::detail {

struct Queue;

struct Window {
    DWORD thread = 0;
    // The owning thread's queue itself: a thread id can be reused by a new
    // thread as soon as the owner ends, so it must not lead to the queue.
    std::shared_ptr<Queue> queue;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;
    HWND owner = nullptr;
    int id = 0;
    LONG_PTR userData = 0;
    std::shared_ptr<const WNDPROC> proc;
    std::vector<HWND> children;  // in creation order
    // Position (in the parent's client area, or on the screen for a
    // top-level window) and size; set by MoveWindow.
    LONG x = 0, y = 0, cx = 0, cy = 0;
    int check = 0;  // a check box's state: BST_UNCHECKED or BST_CHECKED
    bool busy = false;  // working on something a person waits for (set_window_busy)
    bool destroying = false;
    bool endRequested = false;  // EndDialog was called
    INT_PTR endResult = 0;
};

// A message sent from another thread, waiting for its result.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Queue> sender;
    LRESULT result = 0;
    bool done = false;  // guarded by the sender's queue lock
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    std::uint64_t period;
    std::uint64_t due;
};

struct Queue {
    explicit Queue(DWORD t) : thread(t) {}
    const DWORD thread;
    sys::OwnedMutex lock;
    std::condition_variable_any wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    // Bumped (under the lock) by whatever may end a wait without putting a
    // message in the queue: EndDialog, clock changes.
    std::uint64_t signals = 0;
};

struct Registry {
    sys::OwnedMutex lock;
    std::map<std::uintptr_t, Window> windows;  // handle values grow, so this is creation order
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::uintptr_t next = 0x10000;
};

Registry& registry();

inline std::uintptr_t key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }
inline HWND handle(std::uintptr_t k) { return reinterpret_cast<HWND>(k); }
// The window record, or null; the registry lock must be held.
Window* find_locked(HWND h);

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> my_queue();
// The queue of a thread, or null when it has none.
std::shared_ptr<Queue> queue_of(DWORD thread);
// The queue of the window's thread (and that thread), looked up together
// with the window; null when the window does not exist.
std::shared_ptr<Queue> queue_of_window(HWND h, DWORD* thread = nullptr);
// The calling thread's modal windows, innermost last.
std::vector<HWND>& modal_stack();

// Calls the window's procedure (DefWindowProcW when it has none) when the
// window exists and belongs to the calling thread; 0 otherwise.
LRESULT call_procedure(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// Completes a message sent from another thread with its result.
void complete(const std::shared_ptr<SentMessage>& sent, LRESULT result);
// Bumps the signal count of a queue and wakes its thread.
void signal(const std::shared_ptr<Queue>& q);
void signal_all();
void kill_timers_of(HWND h, const std::shared_ptr<Queue>& q);

// The newest top-level window with the class and text (null: any),
// optionally only a visible one.
HWND find_top_level(const char16_t* className, const char16_t* text, bool visibleOnly);

// Keeps the font a window was given (WM_SETFONT).
void remember_font(HWND h, HFONT__* font);

}  // namespace ui::detail
