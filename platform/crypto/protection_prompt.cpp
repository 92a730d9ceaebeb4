// The provider's protection prompt on the window-system stand-in.
#include "platform/crypto/protection_prompt.h"

#include <algorithm>
#include <array>

#include "platform/crypto/password_prompt.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace wincrypt {
namespace {

// Sizes in pixels, used by the placement below, and the ids of the three labels. Only this file
// addresses those labels; the other control ids come from the header.
constexpr int kWidth = 400, kHeight = 250, kLevelLabelId = 1041, kPasswordLabelId = 1042, kConfirmLabelId = 1043;

// The list's order, High first.
constexpr std::array<KeyProtection, 3> kLevels{KeyProtection::High, KeyProtection::Medium, KeyProtection::Low};
// Matches kLevels entry for entry. The list's index from CB_GETCURSEL selects from both, so the
// two must keep the same order.
constexpr std::array<const char16_t*, 3> kLevelTexts{u"High", u"Medium", u"Low"};

std::u16string prompt_text(PCCERT_CONTEXT certificate) {
    // Zero-filled, so with a null certificate, or when no name is written, name[0] stays 0 and the
    // fallback text is shown.
    char16_t name[256] = {};
    if (certificate) CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return std::u16string(
               u"An application is importing a private key. Choose how it is protected: High asks for "
               u"its password whenever it is used, Medium asks for consent, Low asks nothing.") +
           u"\n\nCertificate: " + (name[0] != 0 ? name : u"(unnamed certificate)");
}

KeyProtection level_of(ui::HWND dialog) {
    // CB_GETCURSEL gives a negative value when nothing is selected.
    const auto index = ui::SendMessageW(ui::GetDlgItem(dialog, kProtectionLevelId), ui::CB_GETCURSEL, 0, 0);
    // An index that is negative or past the list maps to High, the level with the strictest
    // demands.
    return index >= 0 && static_cast<std::size_t>(index) < kLevels.size() ? kLevels[index] : KeyProtection::High;
}

void enable_passwords(ui::HWND dialog) {
    // The password and confirm edits and their labels are enabled only for High. The procedure
    // calls this on each CBN_SELCHANGE.
    const BOOL high = level_of(dialog) == KeyProtection::High ? 1 : 0;
    for (int id : {kPromptPasswordId, kProtectionConfirmId, kPasswordLabelId, kConfirmLabelId})
        ui::EnableWindow(ui::GetDlgItem(dialog, id), high);
}

// Overwrites the characters in place, keeping the length, so the text no longer sits in the buffer
// when the string is dropped.
void wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

}  // namespace

// *password is cleared at once, so every false return leaves it empty, while *protection is
// written only on OK. The procedure captures chosen and typed by reference, and is valid only
// while ModalDialog runs inside this frame.
bool show_protection_prompt(PCCERT_CONTEXT certificate, KeyProtection* protection, std::u16string* password) {
    if (!protection || !password) return false;
    password->clear();
    const ui::DialogTemplate dialog{0,
                                    kProtectionCaption,
                                    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                                    {
                                        {u"Static", u"", kPromptTextId, ui::WS_VISIBLE},
                                        {u"Static", u"Security level:", kLevelLabelId, ui::WS_VISIBLE},
                                        {u"Static", u"Password:", kPasswordLabelId, ui::WS_VISIBLE},
                                        {u"Static", u"Confirm:", kConfirmLabelId, ui::WS_VISIBLE},
                                        {u"Button", u"OK", ui::IDOK, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                        {u"Button", u"Cancel", ui::IDCANCEL, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                    }};
    KeyProtection chosen = KeyProtection::High;
    std::u16string typed;
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(
        dialog, nullptr, [&](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            // Closing the window counts as Cancel.
            if (msg == ui::WM_CLOSE) {
                ui::EndDialog(h, ui::IDCANCEL);
                return 0;
            }
            if (msg != ui::WM_COMMAND) return ui::DefWindowProcW(h, msg, w, l);
            // Combo notifications other than a selection change are swallowed.
            if (ui::LOWORD(w) == kProtectionLevelId) {
                if (ui::HIWORD(w) == ui::CBN_SELCHANGE) enable_passwords(h);
                return 0;
            }
            // From here on only button clicks matter.
            if (ui::HIWORD(w) != ui::BN_CLICKED) return 0;
            if (ui::LOWORD(w) == ui::IDCANCEL) {
                ui::EndDialog(h, ui::IDCANCEL);
                return 0;
            }
            if (ui::LOWORD(w) != ui::IDOK) return 0;
            // For Medium and Low the password fields are not read, and typed stays empty.
            chosen = level_of(h);
            if (chosen == KeyProtection::High) {
                // Both entries are cut to kMaxPromptPassword characters before any check, so a
                // longer entry is judged by its first kMaxPromptPassword characters.
                std::u16string first =
                    ui::window_text(ui::GetDlgItem(h, kPromptPasswordId)).substr(0, kMaxPromptPassword);
                std::u16string again =
                    ui::window_text(ui::GetDlgItem(h, kProtectionConfirmId)).substr(0, kMaxPromptPassword);
                // A typing slip first: two short passwords that differ are a slip.
                const char16_t* refusal = first.empty()    ? kNoKeyPasswordText
                                          : first != again ? kKeyPasswordsDifferText
                                                           : key_password_refusal(first);
                // The confirm copy is wiped on both paths.
                wipe(again);
                // A refusal shows the box and returns without EndDialog, so the prompt stays open
                // for another try.
                if (refusal) {
                    wipe(first);
                    ui::MessageBoxW(h, refusal, kProtectionCaption, ui::MB_OK | ui::MB_ICONWARNING);
                    return 0;
                }
                // Moved into typed, so no further copy of the password is made.
                typed = std::move(first);
            }
            ui::EndDialog(h, ui::IDOK);
            return 0;
        });
    if (!hwnd) return false;
    // The combo box and the edits are not in the template; they are created as children once the
    // dialog exists, each with its own procedure.
    ui::HWND level = ui::CreateWindowExW(0, ui::WC_COMBOBOXW, u"",
                                         ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::CBS_DROPDOWNLIST, hwnd,
                                         kProtectionLevelId, ui::combo_box_procedure());
    for (const char16_t* text : kLevelTexts)
        ui::SendMessageW(level, ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(text));
    // Index 0 is High, the first of kLevelTexts.
    ui::SendMessageW(level, ui::CB_SETCURSEL, 0, 0);
    for (int id : {kPromptPasswordId, kProtectionConfirmId})
        ui::CreateWindowExW(0, ui::WC_EDITW, u"",
                            ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::ES_PASSWORD | ui::ES_AUTOHSCROLL, hwnd,
                            id, ui::edit_procedure());
    ui::SetWindowTextW(ui::GetDlgItem(hwnd, kPromptTextId), prompt_text(certificate).c_str());
    // Children are placed inside kWidth by kHeight. OK lands at x = 400 - 180 = 220 and y = 250 -
    // 40 = 210, and Cancel at x = 308, leaving an 8-pixel gap after OK's 80-pixel width.
    ui::MoveWindow(hwnd, 240, 180, kWidth, kHeight, 1);
    auto place = [hwnd](int id, int x, int y, int w, int h) {
        ui::MoveWindow(ui::GetDlgItem(hwnd, id), x, y, w, h, 1);
    };
    place(kPromptTextId, 12, 12, kWidth - 24, 72);
    place(kLevelLabelId, 12, 94, 110, 20);
    place(kProtectionLevelId, 128, 92, kWidth - 140, 22);
    place(kPasswordLabelId, 12, 124, 110, 20);
    place(kPromptPasswordId, 128, 122, kWidth - 140, 22);
    place(kConfirmLabelId, 12, 154, 110, 20);
    place(kProtectionConfirmId, 128, 152, kWidth - 140, 22);
    place(ui::IDOK, kWidth - 180, kHeight - 40, 80, 26);
    place(ui::IDCANCEL, kWidth - 92, kHeight - 40, 80, 26);
    // Cancel and closing the window both end here: typed is wiped and *protection is left
    // untouched.
    if (ui::ModalDialog(hwnd) != ui::IDOK) {
        wipe(typed);
        return false;
    }
    *protection = chosen;
    *password = std::move(typed);
    return true;
}

}  // namespace wincrypt
