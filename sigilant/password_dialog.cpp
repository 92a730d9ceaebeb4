/*
 * Shows a modal password prompt built from an in-memory template, using the caption, prompt, label
 * and help topic given at construction. The password field is created after the dialog window
 * exists, every control is then placed by hand, and a modal loop runs until OK, Cancel or close
 * ends it. The typed text is kept in a local string and reaches password_ only when the loop
 * returns IDOK, so a cancelled prompt leaves Password() empty.
 */
#include "sigilant/password_dialog.h"

#include <algorithm>

#include "framework/hxf.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/resource.h"

namespace Sigilant {

PasswordDlg::PasswordDlg(std::u16string caption, std::u16string prompt, std::u16string label, std::u16string helpTopic)
    : caption_(std::move(caption)), prompt_(std::move(prompt)), label_(std::move(label)),
      helpTopic_(std::move(helpTopic)) {}

PasswordDlg::~PasswordDlg() {
    // A password should not linger in freed memory.
    std::fill(password_.begin(), password_.end(), u'\0');
}

ui::INT_PTR PasswordDlg::DoModal(ui::HWND owner) {
    // Zeroes the old password before clear(), since clearing alone would leave its characters in
    // the buffer.
    std::fill(password_.begin(), password_.end(), u'\0');
    password_.clear();
    constexpr DWORD kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    const ui::DialogTemplate dialog{dialogs::kPassword,
                                    caption_.c_str(),
                                    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                                    {
                                        {u"Static", prompt_.c_str(), kPromptId, ui::WS_VISIBLE},
                                        {u"Static", label_.c_str(), kLabelId, ui::WS_VISIBLE},
                                        {u"Button", u"OK", ui::IDOK, kButton},
                                        {u"Button", u"Cancel", ui::IDCANCEL, kButton},
                                        {u"Button", u"&Help", kHelpId, kButton},
                                    }};
    std::u16string typed;
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(
        dialog, owner, [&](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            if (msg == ui::WM_CLOSE) {
                ui::EndDialog(h, ui::IDCANCEL);
                return 0;
            }
            // Only button clicks are handled here; every other message goes to default processing.
            if (msg != ui::WM_COMMAND || ui::HIWORD(w) != ui::BN_CLICKED) return ui::DefWindowProcW(h, msg, w, l);
            switch (ui::LOWORD(w)) {
                case ui::IDOK:
                    // Read before EndDialog ends the loop and capped by substr, so a
                    // 3000-character paste keeps its first 2048.
                    typed = ui::window_text(ui::GetDlgItem(h, kPasswordId)).substr(0, kMaxPassword);
                    ui::EndDialog(h, ui::IDOK);
                    return 0;
                case ui::IDCANCEL: ui::EndDialog(h, ui::IDCANCEL); return 0;
                case kHelpId:
                    if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", helpTopic_.c_str());
                    return 0;
            }
            return 0;
        });
    if (!hwnd) return -1;
    // The field is not in the template; its id kPasswordId is what GetDlgItem finds on OK.
    ui::CreateWindowExW(0, ui::WC_EDITW, u"",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::ES_PASSWORD | ui::ES_AUTOHSCROLL, hwnd,
                        kPasswordId, ui::edit_procedure());
    constexpr int kWidth = 340, kHeight = 170;
    ui::MoveWindow(hwnd, 260, 200, kWidth, kHeight, 1);
    auto place = [hwnd](int id, int x, int y, int w, int h) {
        ui::MoveWindow(ui::GetDlgItem(hwnd, id), x, y, w, h, 1);
    };
    place(kPromptId, 12, 12, kWidth - 24, 48);
    place(kLabelId, 12, 72, 100, 20);
    place(kPasswordId, 116, 70, kWidth - 128, 22);
    // The buttons sit right-aligned 8 pixels apart: OK at x 76, Cancel at 164, Help at 252, ending
    // at 328 with a 12-pixel margin.
    place(ui::IDOK, kWidth - 264, kHeight - 38, 80, 26);
    place(ui::IDCANCEL, kWidth - 176, kHeight - 38, 80, 26);
    place(kHelpId, kWidth - 88, kHeight - 38, 76, 26);
    const ui::INT_PTR result = ui::RunModalLoop(hwnd);
    // The loop may already have destroyed the window, so it is checked before DestroyWindow.
    if (ui::IsWindow(hwnd)) ui::DestroyWindow(hwnd);
    if (result == ui::IDOK) password_ = std::move(typed);
    std::fill(typed.begin(), typed.end(), u'\0');
    // Any result other than IDOK, closing included, is reported as IDCANCEL.
    return result == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
}

}  // namespace Sigilant
