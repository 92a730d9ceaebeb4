/*
 * Gives each progress bar its own range and position, in state that only its procedure's closure
 * reaches. Builds a template dialog in a fixed order: the hidden dialog window, then each control
 * as its child, then WM_INITDIALOG, and only then the show call when the template asks to be
 * visible. If any control fails, the half-built dialog is destroyed and the result is null.
 */
#include "platform/ui/progress.h"

#include "platform/ui/message.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/ui/message.h"

namespace ui {

WNDPROC progress_bar_procedure() {
    struct State {
        int low = 0, high = 100, pos = 0;
        // The upper bound is never below low, so std::clamp gets a valid range; with low 10 and
        // high 5 the position is pinned to 10.
        void clamp() { pos = std::clamp(pos, low, std::max(low, high)); }
    };
    auto s = std::make_shared<State>();
    return [s](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        switch (msg) {
            case PBM_SETRANGE: {
                // The old range comes back packed, low in the low word and high in the high word,
                // each cut to 16 bits.
                LRESULT old = static_cast<LRESULT>(MAKEWPARAM(static_cast<WORD>(s->low), static_cast<WORD>(s->high)));
                s->low = LOWORD(static_cast<std::uintptr_t>(l));
                s->high = HIWORD(static_cast<std::uintptr_t>(l));
                s->clamp();
                return old;
            }
            case PBM_SETRANGE32: {
                LRESULT old = static_cast<LRESULT>(MAKEWPARAM(static_cast<WORD>(s->low), static_cast<WORD>(s->high)));
                s->low = static_cast<int>(w);
                s->high = static_cast<int>(l);
                s->clamp();
                return old;
            }
            case PBM_SETPOS: {
                int old = s->pos;
                s->pos = static_cast<int>(w);
                s->clamp();
                return old;
            }
            case PBM_DELTAPOS: {
                int old = s->pos;
                s->pos += static_cast<int>(w);
                s->clamp();
                return old;
            }
            case PBM_GETRANGE: return w ? s->low : s->high;
            case PBM_GETPOS: return s->pos;
            default: return DefWindowProcW(h, msg, w, l);
        }
    };
}

HWND CreateDialogIndirectParamW(const DialogTemplate& dialog, HWND owner, WNDPROC procedure, LPARAM initParam) {
    // Shown only once its controls exist and it has been initialised.
    HWND h = CreateWindowExW(0, DIALOG_CLASSW, dialog.caption, dialog.style & ~WS_VISIBLE, owner, 0, procedure);
    if (!h) return nullptr;
    for (const DialogItem& item : dialog.items) {
        WNDPROC proc;
        if (item.className && std::u16string_view(item.className) == PROGRESS_CLASSW) proc = progress_bar_procedure();
        if (!CreateWindowExW(0, item.className, item.text, item.style | WS_CHILD, h, item.id, proc)) {
            DestroyWindow(h);
            return nullptr;
        }
    }
    // Sent only after every control exists, so the procedure can reach them while it initialises.
    SendMessageW(h, WM_INITDIALOG, 0, initParam);
    if (dialog.style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return h;
}

}  // namespace ui
