// Windows of the window-system stand-in: handles, classes, texts, owners and
// parents, enabled and visible state, child controls by id, window
// procedures and a user-data slot.
//
// Nothing is drawn. A window is a record that the process's code creates,
// changes and destroys through the Win32 calls it would use on Windows, with
// the same results; a driver (driver.h) plays the person in front of it.
//
// Threads: a window belongs to the thread that created it; only that thread
// changes it (worker threads post, see message.h). Reading a window's state
// (texts, styles, owners, ids, enumeration) is safe from any thread. Handles
// are never reused, so a stale handle is simply not a window any more, and
// every call given a null or stale handle fails with the documented failure
// value and ERROR_INVALID_WINDOW_HANDLE as the thread's last error.
//
// A window procedure passes what it does not handle to DefWindowProcW, as on
// Windows: WM_SETTEXT (which SetWindowTextW sends) stores the text there and
// WM_CLOSE destroys the window there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/hresult.h"

namespace ui {

struct HWND__;
using HWND = HWND__*;  // opaque; null is no window

using UINT = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// C libraries (GLib among them) may have made these macros already; their
// values are the same.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16));
}

// Last-error values of this layer (beside those in platform/com/hresult.h).
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// What WM_NOTIFY carries in its LPARAM (first, for a control's own
// notification structure); WPARAM is the control's id.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Notification codes carried in the high word of WM_COMMAND's WPARAM.
constexpr WORD BN_CLICKED = 0;
// Buttons: a click as a person makes it, and a check box's state. A button
// of style BS_AUTOCHECKBOX turns its check on and off when it is clicked.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1;
constexpr WORD EN_CHANGE = 0x0300;

// ShowWindow commands: every command but SW_HIDE shows the window.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// GetWindow, GetAncestor and Get/SetWindowLongPtrW selectors.
constexpr UINT GW_OWNER = 4;
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// What WM_CREATE carries in its LPARAM.
struct CREATESTRUCTW {
    void* lpCreateParams;
    HWND hwndParent;  // the parent of a child window, the owner of any other
    int id;
    DWORD style;
    DWORD dwExStyle;
    const char16_t* lpszName;
    const char16_t* lpszClass;
};

// Thread identifiers are the kernel's thread ids of this process.
DWORD GetCurrentThreadId();
// The thread that created the window (0 for no window); *processId, when
// given, receives the process id.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Creates a window owned by the calling thread. With WS_CHILD, `parent` is
// the parent (required) and `id` the control id; otherwise `parent` is the
// owner (its top-level window, as on Windows) and may be null. `proc` may be
// empty (DefWindowProcW handles everything). WM_CREATE is sent with a
// CREATESTRUCTW; a procedure answering -1 refuses the creation (the window
// is destroyed again and null returned). WS_VISIBLE and WS_DISABLED in the
// style set the initial state.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style,
                     HWND parent, int id = 0, WNDPROC proc = {}, void* param = nullptr);

// Destroys a window of the calling thread: first the windows it owns, then
// the window itself gets WM_DESTROY, then its child windows (each with its
// own children) are destroyed; its timers die with it. FALSE for no window,
// a window already being destroyed, or a window of another thread.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// The default handling of a message: WM_SETTEXT stores the text (LPARAM is
// a const char16_t*, null for empty) and returns TRUE; WM_CLOSE destroys
// the window; everything else returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Replaces the window procedure; returns the previous one (empty on failure).
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);

// Returns nonzero when the window was disabled before the call; a change
// of state sends WM_ENABLE (WPARAM: enabled now).
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// A dialog that works on something a person would wait for (a check that
// runs, a list that fills, a spinner turning) says so; drivers press none of
// its buttons meanwhile. Any thread may set it (a worker's progress, say).
// FALSE for no window.
BOOL set_window_busy(HWND hwnd, BOOL busy);
BOOL is_window_busy(HWND hwnd);

// Returns nonzero when the window was visible (WS_VISIBLE) before the call.
BOOL ShowWindow(HWND hwnd, int command);
// TRUE when the window and all its parents have WS_VISIBLE.
BOOL IsWindowVisible(HWND hwnd);

// Sends WM_SETTEXT (from another thread too); null text is empty.
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
// Copies up to size - 1 characters and a terminator; returns the number
// copied (0 when there is nothing to copy into, or no window).
int GetWindowTextW(HWND hwnd, char16_t* buffer, int size);
int GetWindowTextLengthW(HWND hwnd);
std::u16string window_text(HWND hwnd);
int GetClassNameW(HWND hwnd, char16_t* buffer, int size);
std::u16string class_name(HWND hwnd);

// The parent of a child window; for a top-level WS_POPUP window its owner;
// otherwise null (Windows' rule).
HWND GetParent(HWND hwnd);
// GW_OWNER: the owner of a top-level window (null for child windows).
HWND GetWindow(HWND hwnd, UINT command);
// GA_PARENT: the parent (null for top-level windows); GA_ROOT: the
// top-level window reached through parents; GA_ROOTOWNER: GA_ROOT followed
// through owners.
HWND GetAncestor(HWND hwnd, UINT flags);

// The first direct child with the id, or null.
HWND GetDlgItem(HWND dialog, int id);
// A check box child's state (BST_CHECKED or BST_UNCHECKED; 0 without one), and setting it.
UINT IsDlgButtonChecked(HWND dialog, int id);
// Whether the window is a button of style BS_AUTOCHECKBOX.
bool is_check_box(HWND hwnd);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
int GetDlgCtrlID(HWND hwnd);

// GWLP_USERDATA, GWL_STYLE, GWL_EXSTYLE, GWLP_ID and GWLP_HWNDPARENT (the
// owner of a top-level window, the parent of a child; setting it changes
// the owner of a top-level window). Set returns the previous value; both
// return 0 with ERROR_INVALID_INDEX for other indexes. Setting GWL_STYLE
// changes WS_VISIBLE and WS_DISABLED with it, as they are the state.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// Calls `callback` for each top-level window (one without a parent) of the
// thread, in creation order, until it returns FALSE. Returns TRUE when the
// callback returned TRUE for every window; FALSE when it stopped or when
// the thread has no windows.
BOOL EnumThreadWindows(DWORD threadId, const std::function<BOOL(HWND)>& callback);

// Calls `callback` for every descendant of `parent` (each window before its
// own children, in creation order) until it returns FALSE; FALSE when it
// stopped or there are none.
BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND)>& callback);

// The newest top-level window whose class name and text equal the given
// ones (null matches any).
HWND FindWindowW(const char16_t* className, const char16_t* windowName);

}  // namespace ui
