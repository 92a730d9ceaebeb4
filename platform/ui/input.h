// Geometry, the pointer and the screen of the window-system stand-in:
// window rectangles, the cursor position, mouse capture, leave tracking,
// the mouse messages a moving or clicking pointer produces, the monitor
// and its work area, the visual-styles switch behind OpenThemeData, and
// whether the system paints with a 3D look.
//
// There is one pointer and one monitor. Tests and drivers move the pointer
// with SetCursorPos and press its left button with press_left_button; the
// messages that follow are posted to the windows' queues, as real input
// is, so they arrive when the owning thread pumps.
//
// Coordinates: a child window's position is in its parent's client area, a
// top-level window's on the screen. There are no borders or captions in
// this model, so a window's client area is its whole rectangle.
#pragma once

#include "platform/ui/window.h"

namespace ui {

struct POINT {
    LONG x;
    LONG y;
    bool operator==(const POINT&) const = default;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
    bool operator==(const RECT&) const = default;
};
BOOL PtInRect(const RECT* rect, POINT point);  // right and bottom are outside

constexpr LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<WORD>(low)) |
                               (static_cast<std::uint32_t>(static_cast<WORD>(high)) << 16));
}
// Signed coordinates of a mouse message's LPARAM.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l))); }

// Mouse messages (LPARAM: the point in the receiver's client area) and
// their key state.
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr WPARAM MK_LBUTTON = 0x0001;

// Button-state messages: BM_SETSTATE's WPARAM is the pressed look;
// BM_GETSTATE answers BST_ bits.
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr LRESULT BST_PUSHED = 0x0004;
constexpr LRESULT BST_FOCUS = 0x0008;
constexpr LRESULT BST_HOT = 0x0200;

// ---- Window rectangles ------------------------------------------------------

// Sets position and size (see the coordinates above); sends WM_MOVE and
// WM_SIZE (LPARAM: MAKELPARAM(width, height)) for what changed. Negative
// sizes are taken as 0.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// The window's rectangle on the screen.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// {0, 0, width, height}.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL ClientToScreen(HWND hwnd, POINT* point);
// The deepest visible, enabled window under a screen point: the newest
// top-level window first, within it its newest child; null for none.
HWND WindowFromPoint(POINT point);

// ---- The pointer --------------------------------------------------------------

BOOL GetCursorPos(POINT* point);
// Moves the pointer: a window tracking leave whose rectangle the pointer
// left gets WM_MOUSELEAVE (and stops tracking), then the capture window,
// else the window under the pointer, gets WM_MOUSEMOVE.
BOOL SetCursorPos(int x, int y);
// Presses (down) or releases the left button where the pointer is:
// WM_LBUTTONDOWN / WM_LBUTTONUP to the capture window, else to the window
// under the pointer. FALSE when no window gets it.
BOOL press_left_button(bool down);

// Capture: the mouse messages go to this window wherever the pointer is.
// SetCapture returns the previous capture window; capture ends with
// ReleaseCapture or when its window is destroyed.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
// TME_LEAVE: one WM_MOUSELEAVE when the pointer leaves the window's
// rectangle, at once when it is outside already; one window is tracked at
// a time. With TME_CANCEL the tracking of that window ends.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// ---- The monitor ------------------------------------------------------------

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// The screen: 1920 x 1080 with a 40-pixel task bar at the bottom unless
// set otherwise. The work area is kept inside the monitor.
void set_screen(RECT monitor, RECT work);
void reset_screen();

// ---- Appearance -----------------------------------------------------------------

using COLORREF = DWORD;  // 0x00BBGGRR
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return c & 0xFF; }
constexpr int GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr UINT DT_WORDBREAK = 0x0010;

// Visual styles: when off, OpenThemeData fails as it does on a system
// without them. On by default.
struct HTHEME__;
using HTHEME = HTHEME__*;
void set_themes_available(bool on);
bool themes_available();
// The theme procedures have C linkage and are exported under their own
// names from this library, the module kThemeModule, so that a program can
// bind them late, by name, as it binds the system's theme library.
inline constexpr const char16_t* kThemeModule = u"libzrvui.so";
extern "C" {
// Theme data for the class list (such as "BUTTON" or "TOOLBAR"; empty
// fails); null when visual styles are off.
__attribute__((visibility("default"))) HTHEME OpenThemeData(HWND hwnd, const char16_t* classList);
__attribute__((visibility("default"))) HRESULT CloseThemeData(HTHEME theme);
}
// Theme data opened and not yet closed (leaks show here).
int open_theme_data_count();

// Whether the system paints controls with a 3D look (embossed disabled
// text); on by default.
void set_3d_look(bool on);
bool has_3d_look();

}  // namespace ui
