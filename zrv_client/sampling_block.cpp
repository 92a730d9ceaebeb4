/*
 * Shows the modal notice that sampling is blocked until the document is signed. An in-memory
 * template supplies two lines of text and Help and OK buttons. An inline procedure ends the dialog
 * on OK or Cancel and opens a help topic on Help. The window is then run through a modal loop and
 * destroyed afterwards if it still exists.
 */
#include "zrv_client/sampling_block.h"

#include "framework/hxf.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace ZRV {

namespace {
constexpr int kDialogId = 109;
constexpr int kHelpButton = 9;
constexpr DWORD kDialogStyle = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU;
constexpr DWORD kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
constexpr DWORD kText = ui::WS_VISIBLE;
}  // namespace

ui::INT_PTR show_sampling_blocked(ui::HWND owner) {
    ui::DialogTemplate t{kDialogId,
                         u"ZRV Client",
                         kDialogStyle,
                         {
                             {u"Static", u"Sampling is blocked until the document has been signed.", -1, kText},
                             {u"Static", u"This non-default mode has been set by the administrator.", -1, kText},
                             {u"Button", u"Help", kHelpButton, kButton},
                             {u"Button", u"OK", ui::IDOK, kButton},
                         }};
    // OK ends with 1 and Cancel with 2. Help leaves the dialog open and does nothing when no
    // application object is available. Every other message goes to the default procedure.
    ui::HWND dialog = ui::CreateDialogIndirectParamW(
        t, owner, [](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            if (msg == ui::WM_COMMAND) {
                switch (ui::LOWORD(w)) {
                    case ui::IDOK: ui::EndDialog(h, 1); return 0;
                    case ui::IDCANCEL: ui::EndDialog(h, 2); return 0;
                    case kHelpButton:
                        if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_ForceSignB4SampDlg");
                        return 0;
                }
            }
            return ui::DefWindowProcW(h, msg, w, l);
        });
    // When the window cannot be created, -1 is returned and no loop runs.
    if (!dialog) return -1;
    ui::INT_PTR result = ui::RunModalLoop(dialog);
    // The window is destroyed only if it still exists after the loop, so a handle that is already
    // gone is not destroyed a second time.
    if (ui::IsWindow(dialog)) ui::DestroyWindow(dialog);
    return result;
}

}  // namespace ZRV
