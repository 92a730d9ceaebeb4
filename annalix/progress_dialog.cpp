#include "annalix/progress_dialog.h"

#include <cmath>

#include "annalix/resource.h"
#include "platform/ui/driver.h"
#include "platform/ui/message.h"
#include "platform/ui/progress.h"

namespace Annalix {
namespace {

const ui::DialogTemplate& progress_template() {
    static const ui::DialogTemplate t{
        static_cast<int>(ids::kDialogProgress),
        u"Exporting XML File",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE,
        {{ui::PROGRESS_CLASSW, u"", ids::kProgressBar, ui::WS_VISIBLE},
         {u"Button", u"Cancel", ids::kCancel, ui::WS_VISIBLE | ui::WS_TABSTOP}}};
    return t;
}

}  // namespace

ProgressDialog::ProgressDialog(ui::HWND owner, bool cancelAllowed) : cancelAllowed_(cancelAllowed) {
    // Only the dialog takes input while the operation runs: the others are
    // disabled before it is made, so it stays enabled itself.
    others_.emplace();
    dialog_ = ui::CreateDialogIndirectParamW(
        progress_template(), owner,
        [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) { return procedure(h, m, w, l); });
    if (!dialog_) others_.reset();
}

ProgressDialog::~ProgressDialog() {
    others_.reset();
    if (dialog_) {
        ui::SetWindowProc(dialog_, {});
        ui::DestroyWindow(dialog_);
    }
}

ui::LRESULT ProgressDialog::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg == ui::WM_INITDIALOG) {
        ui::SendMessageW(ui::GetDlgItem(h, ids::kProgressBar), ui::PBM_SETRANGE, 0,
                         static_cast<ui::LPARAM>(ui::MAKEWPARAM(0, 100)));
        // Headless windows have no size, so hiding the button is all there is to shortening the dialog.
        if (!cancelAllowed_) ui::ShowWindow(ui::GetDlgItem(h, ids::kCancel), ui::SW_HIDE);
        return ui::TRUE;
    }
    if (msg == ui::WM_COMMAND && ui::LOWORD(w) == ids::kCancel && ui::HIWORD(w) == ui::BN_CLICKED) {
        if (cancelAllowed_) {
            canceled_ = true;
            others_.reset();
        }
        return 0;
    }
    if (msg == ui::WM_CLOSE) return 0;  // only Cancel ends the operation
    return ui::DefWindowProcW(h, msg, w, l);
}

void ProgressDialog::SetCaption(const ZEM::String& caption) {
    if (dialog_) ui::SetWindowTextW(dialog_, caption.c_str());
}

void ProgressDialog::pump() {
    ui::MSG m;
    while (ui::PeekMessageW(&m, ui::PM_REMOVE)) {
        if (m.message == ui::WM_QUIT) {
            // Belongs to the loop outside this operation.
            ui::PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        ui::DispatchMessageW(&m);
    }
}

bool ProgressDialog::SetProgress(double percent) {
    if (dialog_ && std::isfinite(percent))
        ui::SendMessageW(ui::GetDlgItem(dialog_, ids::kProgressBar), ui::PBM_SETPOS,
                         static_cast<ui::WPARAM>(static_cast<long long>(percent)), 0);
    pump();
    // Nothing is waiting now: the moment a person at the dialog can act.
    if (auto driver = ui::installed_driver(); driver && driver->idle(ui::current_modal_window())) pump();
    return !canceled_;
}

}  // namespace Annalix
