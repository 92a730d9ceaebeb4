/*
 * Keeps window geometry, the one pointer, mouse capture, leave tracking, the one monitor and the
 * appearance switches as process-wide state. Rectangles are read from the window registry under
 * its lock, adding parent offsets up the chain to reach screen coordinates. Hit-testing walks the
 * registry from its last entry down to the deepest visible, enabled child. Pointer moves and
 * button presses update the pointer state under its own mutex, release it, and then post mouse
 * messages to the capture window or else the window under the point. Monitor data has a separate
 * mutex, while the theme and 3D switches and the open-theme count are atomics.
 */
#include "platform/ui/input.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/sys/errors.h"
#include "platform/ui/detail.h"
#include "platform/ui/message.h"

namespace ui {

using detail::find_locked;
using detail::registry;

namespace {

// Records the error code only; each caller still returns its own failure value.
void invalid_handle() { sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

// The pointer, capture and leave tracking. Destroyed windows are noticed
// when read (handles are never reused), so destruction needs no hook.
struct Pointer {
    // Guards the fields below. at is the last position given to SetCursorPos, starting at the
    // origin; SetCursorPos and GetCapture pass capture and tracked through live() before using
    // them.
    std::mutex lock;
    POINT at{0, 0};
    HWND capture = nullptr;
    HWND tracked = nullptr;
};
// A function-local static, so it is built on first use and its initialisation is thread-safe.
Pointer& pointer() {
    static Pointer p;
    return p;
}

// A 1920 by 1080 monitor whose work area stops 40 pixels above the bottom; reset_screen restores
// these.
constexpr RECT kMonitor{0, 0, 1920, 1080};
constexpr RECT kWork{0, 0, 1920, 1040};
struct Screen {
    std::mutex lock;
    RECT monitor = kMonitor;
    RECT work = kWork;
};
Screen& screen() {
    static Screen s;
    return s;
}
// The one monitor's handle: any non-null value.
HMONITOR the_monitor() { return reinterpret_cast<HMONITOR>(std::uintptr_t{1}); }

std::atomic<bool> g_themes{true};
std::atomic<bool> g_3d{true};
// g_openThemes counts successful opens minus closes with a non-null handle; g_nextTheme gives each
// open a distinct, increasing handle value.
std::atomic<int> g_openThemes{0};
std::atomic<std::uintptr_t> g_nextTheme{0x1000};

// The window's rectangle on the screen; the registry lock must be held.
bool screen_rect_locked(HWND h, RECT* out) {
    registry().lock.assert_held();
    detail::Window* w = find_locked(h);
    if (!w) return false;
    LONG x = w->x, y = w->y;
    // A child's x and y are relative to its parent, so each ancestor's position is added; a child
    // at (5, 7) in a top-level window at (100, 200) gets the top-left (105, 207). The walk stops
    // at a window with no parent or a parent missing from the registry.
    for (detail::Window* p = w->parent ? find_locked(w->parent) : nullptr; p;
         p = p->parent ? find_locked(p->parent) : nullptr) {
        x += p->x;
        y += p->y;
    }
    *out = {x, y, x + w->cx, y + w->cy};
    return true;
}

bool usable(const detail::Window& w) { return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED); }

// The deepest usable child of `h` (or `h` itself) under the point; the
// registry lock must be held.
HWND hit_locked(HWND h, POINT p) {
    registry().lock.assert_held();
    detail::Window* w = find_locked(h);
    // Children are scanned from the back, so the last one in the list wins where siblings overlap;
    // a hit recurses into that child, and with no hit the window itself is the answer.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        detail::Window* c = find_locked(*it);
        RECT r;
        if (c && usable(*c) && screen_rect_locked(*it, &r) && PtInRect(&r, p)) return hit_locked(*it, p);
    }
    return h;
}

// Turns a handle to a destroyed window into null.
HWND live(HWND h) { return IsWindow(h) ? h : nullptr; }

// Each coordinate is cut to 16 bits when packed, so a point left of or above the window gives
// negative values that GET_X_LPARAM and GET_Y_LPARAM recover.
LPARAM client_point(HWND h, POINT screenPoint) {
    ScreenToClient(h, &screenPoint);
    return MAKELPARAM(screenPoint.x, screenPoint.y);
}

// Where mouse input goes: the capture window, else the window under the point.
HWND mouse_target(POINT at) {
    HWND target = GetCapture();
    return target ? target : WindowFromPoint(at);
}

}  // namespace

BOOL PtInRect(const RECT* r, POINT p) {
    // Half-open: {0, 0, 10, 10} holds x and y from 0 through 9, and a null rectangle holds
    // nothing.
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom ? TRUE : FALSE;
}

// ---- Window rectangles ------------------------------------------------------

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    bool moved = false, sized = false;
    // Clamped before the comparison, so a repeated negative size matches the stored 0 and sends no
    // WM_SIZE.
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) {
            invalid_handle();
            return FALSE;
        }
        moved = w->x != x || w->y != y;
        sized = w->cx != width || w->cy != height;
        w->x = x;
        w->y = y;
        w->cx = width;
        w->cy = height;
    }
    // The messages go out after the registry lock is released, so a procedure that reads or moves
    // windows while handling them does not meet the lock held.
    if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized) SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    std::lock_guard g(registry().lock);
    RECT r;
    if (!screen_rect_locked(hwnd, &r)) {
        invalid_handle();
        return FALSE;
    }
    // A valid window with a null output still fails, but sets no error.
    if (rect) *rect = r;
    return rect ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) {
        invalid_handle();
        return FALSE;
    }
    if (!rect) return FALSE;
    *rect = {0, 0, w->cx, w->cy};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
    point->x -= r.left;
    point->y -= r.top;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
    point->x += r.left;
    point->y += r.top;
    return TRUE;
}

HWND WindowFromPoint(POINT p) {
    std::lock_guard g(registry().lock);
    auto& ws = registry().windows;
    // Scans from the last registry entry backwards; children are reached only through hit_locked
    // from their top-level ancestor.
    for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
        const detail::Window& w = it->second;
        RECT r;
        HWND h = detail::handle(it->first);
        if (w.parent || w.destroying || !usable(w) || !screen_rect_locked(h, &r) || !PtInRect(&r, p)) continue;
        return hit_locked(h, p);
    }
    return nullptr;
}

// ---- The pointer --------------------------------------------------------------

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    std::lock_guard g(pointer().lock);
    *point = pointer().at;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    POINT at{x, y};
    HWND tracked;
    {
        std::lock_guard g(pointer().lock);
        pointer().at = at;
        tracked = pointer().tracked;
    }
    RECT r;
    if (live(tracked) && GetWindowRect(tracked, &r) && !PtInRect(&r, at)) {
        {
            std::lock_guard g(pointer().lock);
            // Cleared only if no other call replaced the tracked window since it was read.
            if (pointer().tracked == tracked) pointer().tracked = nullptr;
        }
        PostMessageW(tracked, WM_MOUSELEAVE, 0, 0);
    }
    // A captured move is still given in the receiver's client coordinates, even when the point
    // lies outside it.
    if (HWND target = mouse_target(at)) PostMessageW(target, WM_MOUSEMOVE, 0, client_point(target, at));
    return TRUE;
}

// Uses the position last set by SetCursorPos; no button state is kept, so two presses in a row
// post two WM_LBUTTONDOWN.
BOOL press_left_button(bool down) {
    POINT at;
    GetCursorPos(&at);
    HWND target = mouse_target(at);
    if (!target) return FALSE;
    return PostMessageW(target, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                        client_point(target, at));
}

HWND SetCapture(HWND hwnd) {
    std::lock_guard g(pointer().lock);
    // A destroyed capture window reads as null; a bad hwnd leaves the current capture in place and
    // returns it.
    HWND previous = live(pointer().capture);
    if (!IsWindow(hwnd)) {
        invalid_handle();
        return previous;
    }
    pointer().capture = hwnd;
    return previous;
}

BOOL ReleaseCapture() {
    std::lock_guard g(pointer().lock);
    pointer().capture = nullptr;
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard g(pointer().lock);
    return live(pointer().capture);
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    // A null struct, a wrong cbSize or a request without TME_LEAVE fails without touching the
    // pointer state.
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || !(track->dwFlags & TME_LEAVE)) return FALSE;
    RECT r;
    if (!GetWindowRect(track->hwndTrack, &r)) return FALSE;
    std::unique_lock g(pointer().lock);
    if (track->dwFlags & TME_CANCEL) {
        // Cancelling a window that is not the tracked one still succeeds and changes nothing.
        if (pointer().tracked == track->hwndTrack) pointer().tracked = nullptr;
        return TRUE;
    }
    // The pointer is already outside: tracking ends at once and the lock is dropped before
    // WM_MOUSELEAVE is posted.
    if (!PtInRect(&r, pointer().at)) {
        pointer().tracked = nullptr;
        g.unlock();
        return PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    }
    // Replaces any window tracked before, which then gets no leave message.
    pointer().tracked = track->hwndTrack;
    return TRUE;
}

// ---- The monitor ------------------------------------------------------------

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    std::lock_guard g(screen().lock);
    // Only MONITOR_DEFAULTTONULL can fail; any other flag yields the one monitor, even for a point
    // far outside it.
    if (flags == MONITOR_DEFAULTTONULL && !PtInRect(&screen().monitor, point)) return nullptr;
    return the_monitor();
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != the_monitor() || !info || info->cbSize != sizeof(MONITORINFO)) return FALSE;
    std::lock_guard g(screen().lock);
    info->rcMonitor = screen().monitor;
    info->rcWork = screen().work;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return TRUE;
}

void set_screen(RECT monitor, RECT work) {
    std::lock_guard g(screen().lock);
    screen().monitor = monitor;
    // Each work edge is clamped into the monitor; a monitor of {0, 0, 800, 600} with a work area
    // of {-10, 0, 800, 700} stores {0, 0, 800, 600}.
    screen().work = {std::clamp(work.left, monitor.left, monitor.right),
                     std::clamp(work.top, monitor.top, monitor.bottom),
                     std::clamp(work.right, monitor.left, monitor.right),
                     std::clamp(work.bottom, monitor.top, monitor.bottom)};
}

void reset_screen() { set_screen(kMonitor, kWork); }

// ---- Appearance -----------------------------------------------------------------

void set_themes_available(bool on) { g_themes = on; }
bool themes_available() { return g_themes; }

HTHEME OpenThemeData(HWND hwnd, const char16_t* classList) {
    // Fails without counting when themes are off, the window is gone, or the class list is null or
    // empty.
    if (!g_themes || !IsWindow(hwnd) || !classList || !*classList) return nullptr;
    ++g_openThemes;
    return reinterpret_cast<HTHEME>(g_nextTheme.fetch_add(1));
}

HRESULT CloseThemeData(HTHEME theme) {
    // Any non-null handle decrements the count; handles are not checked against those that were
    // opened.
    if (!theme) return E_HANDLE;
    --g_openThemes;
    return S_OK;
}

int open_theme_data_count() { return g_openThemes; }

void set_3d_look(bool on) { g_3d = on; }
bool has_3d_look() { return g_3d; }

}  // namespace ui
