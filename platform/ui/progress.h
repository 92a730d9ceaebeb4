// The progress-bar common control and dialogs made from templates.
//
// A progress bar (class PROGRESS_CLASSW) keeps a range and a position; the
// PBM_ messages set and read them as on Windows. A dialog template is the
// data a dialog resource carries: caption, style and the controls with
// their classes, texts, ids and styles. CreateDialogIndirectParamW makes
// the dialog window (class "#32770") with its controls, sends
// WM_INITDIALOG and shows it when the template's style says WS_VISIBLE.
#pragma once

#include <vector>

#include "platform/ui/window.h"

namespace ui {

inline constexpr const char16_t* PROGRESS_CLASSW = u"msctls_progress32";
inline constexpr const char16_t* DIALOG_CLASSW = u"#32770";

constexpr UINT PBM_SETRANGE = WM_USER + 1;    // LPARAM: low word min, high word max; returns the old range
constexpr UINT PBM_SETPOS = WM_USER + 2;      // WPARAM: position (clamped); returns the old one
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // WPARAM min, LPARAM max
constexpr UINT PBM_GETRANGE = WM_USER + 7;    // WPARAM TRUE: the minimum, else the maximum
constexpr UINT PBM_GETPOS = WM_USER + 8;

// The procedure of a new progress bar (range 0 to 100, position 0).
WNDPROC progress_bar_procedure();

struct DialogItem {
    const char16_t* className;  // "Button", "Static", PROGRESS_CLASSW, ...
    const char16_t* text;
    int id;
    DWORD style;  // WS_CHILD is implied
};

struct DialogTemplate {
    int resourceId;
    const char16_t* caption;
    DWORD style;
    std::vector<DialogItem> items;
};

// The dialog's procedure sees every message first and passes what it does
// not handle to DefWindowProcW. Progress bars get their own procedure; other
// controls the default one. Null when the procedure refuses WM_CREATE.
HWND CreateDialogIndirectParamW(const DialogTemplate& dialog, HWND owner, WNDPROC procedure, LPARAM initParam = 0);

}  // namespace ui
