// The provider's password prompt on the window-system stand-in.
#include "platform/crypto/password_prompt.h"

#include <algorithm>

#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace wincrypt {
namespace {

// Also used below to place the buttons and fields from the dialog's right and bottom edges.
constexpr int kWidth = 380, kHeight = 230;

// The buffer holds 256 characters including the terminator. An empty result gets a placeholder, so
// the prompt always names some certificate.
std::u16string certificate_name(PCCERT_CONTEXT certificate) {
    char16_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name[0] != 0 ? std::u16string(name) : std::u16string(u"(unnamed certificate)");
}

// On a retry the text starts with kWrongPasswordNotice, so whoever relabels the prompt can still
// recognise a retry by that start.
std::u16string prompt_text(const PasswordRequest& request) {
    std::u16string text;
    if (request.wrong_password) text = kWrongPasswordNotice + std::u16string(u"\n\n");
    text += request.password_needed ? u"An application asks to sign with your private key. Type the key's password "
                                      u"to allow it."
                                    : u"An application asks to sign with your private key. Press OK to allow it.";
    return text + u"\n\nCertificate: " + certificate_name(request.certificate);
}

void place(ui::HWND dialog, int id, int x, int y, int w, int h) {
    ui::MoveWindow(ui::GetDlgItem(dialog, id), x, y, w, h, 1);
}

}  // namespace

// Clears the password first, so every false return leaves it empty. The dialog procedure reads the
// field and the check box only when OK is pressed; Cancel and closing the window both end the
// dialog with IDCANCEL.
bool show_password_prompt(PasswordRequest& request, std::u16string& password) {
    password.clear();
    const ui::DialogTemplate dialog{0, u"Private Key Access", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU, {
        {u"Static", u"", kPromptTextId, ui::WS_VISIBLE},
        {u"Button", u"&Remember password", kPromptRememberId, ui::WS_VISIBLE | ui::WS_TABSTOP | ui::BS_AUTOCHECKBOX},
        {u"Button", u"OK", ui::IDOK, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Cancel", ui::IDCANCEL, ui::WS_VISIBLE | ui::WS_TABSTOP},
    }};
    std::u16string typed;
    bool remember = false;
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(dialog, nullptr, [&](ui::HWND h, ui::UINT msg, ui::WPARAM w,
                                                                         ui::LPARAM l) -> ui::LRESULT {
        if (msg == ui::WM_CLOSE) {
            ui::EndDialog(h, ui::IDCANCEL);
            return 0;
        }
        if (msg != ui::WM_COMMAND || ui::HIWORD(w) != ui::BN_CLICKED) return ui::DefWindowProcW(h, msg, w, l);
        if (ui::LOWORD(w) == ui::IDOK) {
            ui::HWND field = ui::GetDlgItem(h, kPromptPasswordId);
            // The hidden field is not read when only consent is asked, so the password stays
            // empty; at most kMaxPromptPassword characters are kept.
            if (ui::IsWindowVisible(field)) typed = ui::window_text(field).substr(0, kMaxPromptPassword);
            remember = ui::IsDlgButtonChecked(h, kPromptRememberId) == ui::BST_CHECKED;
            ui::EndDialog(h, ui::IDOK);
        } else if (ui::LOWORD(w) == ui::IDCANCEL) {
            ui::EndDialog(h, ui::IDCANCEL);
        }
        return 0;
    });
    // A dialog that cannot be made is reported like a cancel, with password empty and
    // request.remember unchanged.
    if (!hwnd) return false;
    // The label and the field are edits, which the template's controls are not.
    ui::CreateWindowExW(0, ui::WC_EDITW, request.password_needed ? u"Password:" : u"No password is needed for this key.",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::ES_READONLY | ui::ES_AUTOHSCROLL, hwnd, kPromptLabelId,
                        ui::edit_procedure());
    // The field is visible only when a password is needed, which is the condition the OK handler
    // checks before reading it.
    ui::CreateWindowExW(0, ui::WC_EDITW, u"",
                        ui::WS_CHILD | ui::WS_TABSTOP | ui::ES_PASSWORD | ui::ES_AUTOHSCROLL |
                            (request.password_needed ? ui::WS_VISIBLE : 0),
                        hwnd, kPromptPasswordId, ui::edit_procedure());
    ui::SetWindowTextW(ui::GetDlgItem(hwnd, kPromptTextId), prompt_text(request).c_str());
    ui::MoveWindow(hwnd, 240, 180, kWidth, kHeight, 1);
    place(hwnd, kPromptTextId, 12, 12, kWidth - 24, 84);
    place(hwnd, kPromptLabelId, 12, 104, 110, 20);
    place(hwnd, kPromptPasswordId, 128, 102, kWidth - 140, 22);
    place(hwnd, kPromptRememberId, 128, 132, kWidth - 140, 20);
    place(hwnd, ui::IDOK, kWidth - 180, kHeight - 40, 80, 26);
    place(hwnd, ui::IDCANCEL, kWidth - 92, kHeight - 40, 80, 26);
    // Any result but IDOK counts as a cancel and returns false.
    if (ui::ModalDialog(hwnd) != ui::IDOK) {
        std::fill(typed.begin(), typed.end(), u'\0');
        return false;
    }
    password = std::move(typed);
    // Only an accepted prompt sets remember, so a cancel leaves the caller's value as it was.
    request.remember = remember;
    return true;
}

}  // namespace wincrypt
