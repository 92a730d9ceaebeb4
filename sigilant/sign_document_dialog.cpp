/*
 * Runs the modal dialog in which the user names the signer and the purpose and picks a
 * certificate. DoModal builds the window from a template, creates the edit, combo and list-view
 * controls in code, places them, and lets Init fill them and post a first refresh. Refresh
 * restarts keys_ with the typed full name, the file and the server. The keyring posts added and
 * updated messages tagged with a generation, which Procedure checks before KeyAddedToList and
 * KeyUpdatedInList fill rows and the validity column. Every change runs UpdateOk, which asks
 * Acceptable whether OK may be taken, and Ok or Cancel then record the result and end the dialog.
 */
#include "sigilant/sign_document_dialog.h"

#include "sigilant/key_list.h"

#include <stdexcept>

#include "framework/hxf.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/certificate_check.h"
#include "sigilant/default_certificate.h"
#include "sigilant/key_management.h"
#include "sigilant/purposes.h"
#include "sigilant/resource.h"

namespace Sigilant {
namespace {

// The three private messages are consecutive from one base, so the added, updated and refresh
// messages never collide with each other.
constexpr ui::UINT kKeyAddedMessage = ui::WM_APP + 0x111;  // WPARAM index, LPARAM generation
constexpr ui::UINT kKeyUpdatedMessage = kKeyAddedMessage + 1;
constexpr ui::UINT kRefreshMessage = kKeyAddedMessage + 2;
// The only timer this dialog sets; DropKeyring kills it by the same id.
constexpr ui::UINT_PTR kSpinnerTimer = 1;

// The edit's notification that it lost the focus (the window model sends none yet).
constexpr ui::WORD kEnKillFocus = 0x0200;

// Loads a string resource of this module by id, for the message boxes in Ok.
std::u16string text(unsigned id) { return std::u16string(ZEM::String::load(ZEM::this_module(), id, true).view()); }

// Any std::exception from the default-certificate lookup counts as not default, so one unreadable
// blob cannot stop the list from filling.
bool is_default(IOpaqueKeyBlobEx* blob) {
    try {
        return DefaultCertificate::Process().IsDefault(blob);
    } catch (const std::exception&) {
        return false;  // a KeyID that is no description is nobody's default
    }
}

}  // namespace

// keys_ is given the two message ids it posts to the dialog, which Procedure dispatches on.
SignDocumentDlg::SignDocumentDlg(std::u16string login, std::u16string file, std::optional<std::u16string> caption,
                                 std::optional<Network::ServerLocation> server)
    : login_(std::move(login)), file_(std::move(file)), caption_(std::move(caption)), server_(std::move(server)),
      keys_(kKeyAddedMessage, kKeyUpdatedMessage) {}

// Stops a keyring that is still running when the object dies; after DoModal dialog_ is null, so
// the timer and busy state are not touched then.
SignDocumentDlg::~SignDocumentDlg() { DropKeyring(); }

// Purposes and the three results are reset on every call, so a second run never reports the
// previous run's name, purpose or certificate.
ui::INT_PTR SignDocumentDlg::DoModal(ui::HWND owner) {
    purposes_ = ReadPurposes(Hxf::host_program_folder());
    fullName_.clear();
    purpose_.clear();
    certificate_.Clear();
    constexpr DWORD kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    // All plain labels share the id 0xFFFF so the enumeration below can find them and stack them;
    // the progress label has its own id because it is hidden and shown.
    const ui::DialogTemplate dialog{dialogs::kSignDocument,
                                    u"Sign Document - X509 MSC ",
                                    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                                    {
                                        {u"Static", u"User name:", 0xFFFF, ui::WS_VISIBLE},
                                        {u"Static", u"Full name:", 0xFFFF, ui::WS_VISIBLE},
                                        {u"Static", u"Sig. purpose:", 0xFFFF, ui::WS_VISIBLE},
                                        {u"Static", u"Certificates:", 0xFFFF, ui::WS_VISIBLE},
                                        {u"Static", u"Authorization check:", kProgressLabelId, ui::WS_VISIBLE},
                                        {ui::PROGRESS_CLASSW, u"", kProgressId, ui::WS_VISIBLE},
                                        {u"Button", u"Cert. Management...", kCertManagementId, kButton},
                                        {u"Button", u"Refresh", kRefreshId, kButton},
                                        {u"Button", u"OK", ui::IDOK, kButton},
                                        {u"Button", u"Cancel", ui::IDCANCEL, kButton},
                                        {u"Button", u"&Help", kHelpId, kButton},
                                    }};
    const ui::HWND h = ui::CreateDialogIndirectParamW(dialog, owner,
                                                      [this](ui::HWND hw, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
                                                          return Procedure(hw, msg, w, l);
                                                      });
    // A failed creation returns -1 before any control or keyring exists.
    if (!h) return -1;
    // The user-name edit is disabled: it shows the login but cannot be changed, yet Acceptable
    // still requires its text.
    ui::CreateWindowExW(0, ui::WC_EDITW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_DISABLED | ui::ES_AUTOHSCROLL, h,
                        kUserNameId, ui::edit_procedure());
    ui::CreateWindowExW(0, ui::WC_EDITW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::ES_AUTOHSCROLL, h,
                        kFullNameId, ui::edit_procedure());
    ui::CreateWindowExW(0, ui::WC_COMBOBOXW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::CBS_DROPDOWN, h,
                        kPurposeId, ui::combo_box_procedure());
    ui::CreateWindowExW(0, ui::WC_LISTVIEWW, u"",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::WS_BORDER | ui::LVS_REPORT |
                            ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS,
                        h, kListId, ui::list_view_procedure());

    constexpr int kWidth = 540, kHeight = 400;
    ui::MoveWindow(h, 200, 140, kWidth, kHeight, 1);
    int label = 0;
    ui::EnumChildWindows(h, [&](ui::HWND c) -> BOOL {
        // Each label takes the next row in the order the enumeration visits them: four labels land
        // at y = 14, 44, 74 and 104, beside the fields at 12, 42 and 72 and just above the list at
        // 124.
        if (ui::GetDlgCtrlID(c) == 0xFFFF) ui::MoveWindow(c, 12, 14 + 30 * label++, 96, 18, 1);
        return 1;
    });
    auto place = [h](int id, int x, int y, int w, int ht) { ui::MoveWindow(ui::GetDlgItem(h, id), x, y, w, ht, 1); };
    place(kUserNameId, 112, 12, 240, 22);
    place(kFullNameId, 112, 42, 240, 22);
    place(kPurposeId, 112, 72, 240, 22);
    place(kListId, 12, 124, kWidth - 24, 170);
    place(kProgressLabelId, 12, 306, 130, 18);
    place(kProgressId, 146, 306, 220, 16);
    place(kCertManagementId, 12, kHeight - 40, 130, 26);
    place(kRefreshId, 150, kHeight - 40, 80, 26);
    // With kWidth 540, OK sits at x 276, Cancel at 364 and Help at 452, and Help's width of 76
    // ends it at 528, leaving the same 12-pixel right margin as the list.
    place(ui::IDOK, kWidth - 264, kHeight - 40, 80, 26);
    place(ui::IDCANCEL, kWidth - 176, kHeight - 40, 80, 26);
    place(kHelpId, kWidth - 88, kHeight - 40, 76, 26);

    // Init runs only after every control exists, because it looks them up through Item.
    Init(h);
    const ui::INT_PTR result = ui::RunModalLoop(h);
    // The keyring is dropped while dialog_ is still set, so the timer is killed and the busy state
    // cleared before dialog_ is nulled.
    DropKeyring();
    dialog_ = nullptr;
    if (ui::IsWindow(h)) ui::DestroyWindow(h);
    // Anything but IDOK, including a loop that ends without EndDialog, is reported as IDCANCEL.
    return result == ui::IDOK ? ui::IDOK : ui::IDCANCEL;
}

ui::HWND SignDocumentDlg::Item(int id) const { return ui::GetDlgItem(dialog_, id); }

// OK starts disabled, and the first refresh is posted rather than called, so it runs once the
// modal loop pumps messages.
void SignDocumentDlg::Init(ui::HWND h) {
    dialog_ = h;
    if (caption_) ui::SetWindowTextW(h, caption_->c_str());
    ui::EnableWindow(Item(ui::IDOK), 0);
    SetUpKeyList(Item(kListId), 240);
    ui::SetWindowTextW(Item(kUserNameId), login_.c_str());
    for (const std::u16string& purpose : purposes_)
        ui::SendMessageW(Item(kPurposeId), ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(purpose.c_str()));
    ui::PostMessageW(h, kRefreshMessage, 0, 0);
}

ui::LRESULT SignDocumentDlg::Procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        case kKeyAddedMessage:
            // Only news whose generation keys_ still accepts is shown; a message from a keyring
            // that Refresh has replaced is dropped.
            if (keys_.Current(l)) KeyAddedToList(static_cast<int>(w));
            return 0;
        case kKeyUpdatedMessage:
            if (keys_.Current(l)) KeyUpdatedInList(static_cast<int>(w));
            return 0;
        case kRefreshMessage:
            // A posted refresh arriving after dialog_ has been cleared is skipped.
            if (dialog_) Refresh();
            return 0;
        case ui::WM_TIMER:
            if (w == kSpinnerTimer) Spin();
            return 0;
        case ui::WM_NOTIFY: {
            const auto* header = reinterpret_cast<const ui::NMHDR*>(l);
            // Only item-state changes of the key list matter; notifications from other controls
            // fall through to the return.
            if (header && header->idFrom == static_cast<ui::UINT_PTR>(kListId) && header->code == ui::LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const ui::NMLISTVIEW*>(l);
                SelectionChanged(change->iItem, change->uNewState, change->uOldState);
            }
            return 0;
        }
        // Closing the window goes through Cancel, so WhyNoOk is recorded for that path too.
        case ui::WM_CLOSE: Cancel(); return 0;
        case ui::WM_COMMAND: {
            const int id = ui::LOWORD(w);
            const ui::WORD code = ui::HIWORD(w);
            if (id == kFullNameId) {
                if (code == ui::EN_CHANGE) UpdateOk();
                // The server is asked about the name typed so far.
                if (code == kEnKillFocus) ui::PostMessageW(h, kRefreshMessage, 0, 0);
                return 0;
            }
            if (id == kPurposeId) {
                // Both a typed purpose and one picked from the list re-evaluate OK.
                if (code == ui::EN_CHANGE || code == ui::CBN_EDITCHANGE || code == ui::CBN_SELCHANGE) UpdateOk();
                return 0;
            }
            // Every remaining command acts only on a button click.
            if (code != ui::BN_CLICKED) return 0;
            switch (id) {
                case ui::IDOK: Ok(); return 0;
                case ui::IDCANCEL: Cancel(); return 0;
                case kRefreshId: Refresh(); return 0;
                case kCertManagementId: ShowCertificateManagement(); return 0;
                case kHelpId:
                    if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_SignDocDlg");
                    return 0;
            }
            return 0;
        }
    }
    return ui::DefWindowProcW(h, msg, w, l);
}

// The keyring is dropped even when dialog_ is null, as in the destructor; only the timer and the
// busy state need the window.
void SignDocumentDlg::DropKeyring() {
    if (dialog_) ui::KillTimer(dialog_, kSpinnerTimer);
    keys_.Drop();
    if (dialog_) ui::set_window_busy(dialog_, ui::FALSE);
}

// The old keyring is dropped first, so its late messages fail the generation check. userSelection_
// is kept, so the user's row index is selected again in the new list.
void SignDocumentDlg::Refresh() {
    DropKeyring();
    ui::SendMessageW(Item(kListId), ui::LVM_DELETEALLITEMS, 0, 0);
    checking_.clear();
    defaultRow_ = -1;
    ui::SendMessageW(Item(kProgressId), ui::PBM_SETPOS, 0, 0);
    ui::ShowWindow(Item(kProgressId), ui::SW_SHOW);
    ui::ShowWindow(Item(kProgressLabelId), ui::SW_SHOW);
    UpdateOk();

    // The full name is read now, so the server checks the name as typed at this moment.
    keys_.Start(dialog_, ui::window_text(Item(kFullNameId)), file_, server_);
    ui::SetTimer(dialog_, kSpinnerTimer, kSpinnerMs);
    ui::set_window_busy(dialog_, ui::TRUE);
}

// Until the user picks a row, the default certificate's row comes up selected; afterwards only the
// row whose index equals userSelection_ is, e.g. with userSelection_ 2 only key 2 is inserted
// selected, even if another key is the default.
void SignDocumentDlg::KeyAddedToList(int index) {
    com::Ptr<IOpaqueKeyBlobEx> blob;
    if (FAILED(keys_.get()->GetKey(index, blob.put())) || !blob) return;
    CertificateDescription description;
    DescriptionFromKeyBlob(blob.get(), description);
    bool selected = false;
    if (userSelection_ < 0) {
        if (is_default(blob.get())) {
            defaultRow_ = index;
            selected = true;
        }
    } else {
        selected = index == userSelection_;
    }
    const ui::HWND list = Item(kListId);
    const int row = InsertKeyRow(list, index, description, selected);
    // A negative row means the insert failed, and the row is not scrolled to.
    if (row < 0) return;
    if (selected) ui::SendMessageW(list, ui::LVM_ENSUREVISIBLE, static_cast<ui::WPARAM>(row), 0);
    UpdateOk();
}

// spinner_ is passed along so the text of a row being checked changes with each tick.
void SignDocumentDlg::SetValidity(int index, std::int32_t state, const std::u16string& reason) {
    SetKeyListCell(Item(kListId), index, kValidityColumn, ValidityText(state, reason, spinner_));
}

// checking_ collects the rows whose key is still being checked, so Spin can redraw exactly those.
void SignDocumentDlg::KeyUpdatedInList(int index) {
    std::int32_t state = kKeyUnchecked;
    IZEMString* why = nullptr;
    if (FAILED(keys_.get()->GetKeyState(index, &state, nullptr, &why, nullptr))) return;
    const ZEM::String reason(why);
    if (why) why->Release();
    if (state == kKeyChecking)
        checking_.insert(index);
    else
        checking_.erase(index);
    SetValidity(index, state, std::u16string(reason.view()));
    // Only a final state moves the bar: with 5 keys, key 2 turning valid sets it to 3 of 5, and
    // when key 4 finishes the bar and its label hide.
    if (state == kKeyValid || state == kKeyInvalid) {
        int count = 0;
        keys_.get()->GetKeyCount(&count);
        ui::SendMessageW(Item(kProgressId), ui::PBM_SETRANGE32, 0, count);
        ui::SendMessageW(Item(kProgressId), ui::PBM_SETPOS, static_cast<ui::WPARAM>(index + 1), 0);
        if (index + 1 >= count) {
            ui::ShowWindow(Item(kProgressId), ui::SW_HIDE);
            ui::ShowWindow(Item(kProgressLabelId), ui::SW_HIDE);
        }
    }
    UpdateOk();
}

// spinner_ cycles 0, 1, 2, 0 on each timer tick.
void SignDocumentDlg::Spin() {
    spinner_ = (spinner_ + 1) % 3;
    for (int index : checking_) SetValidity(index, kKeyChecking, {});
    // At work while keys are still coming or being asked about: a person
    // waits for the list before choosing.
    ui::set_window_busy(dialog_, keys_.Busy() ? ui::TRUE : ui::FALSE);
}

// Only a row turning selected counts, and the default row never becomes userSelection_, so the
// automatic pick of the default does not fix the choice across refreshes.
void SignDocumentDlg::SelectionChanged(int item, ui::UINT newState, ui::UINT oldState) {
    const bool selectedNow = (newState & ui::LVIS_SELECTED) != 0 && (oldState & ui::LVIS_SELECTED) == 0;
    if (selectedNow && item != defaultRow_) userSelection_ = item;
    UpdateOk();
}

// The list's selected row number is used directly as the keyring index, and all conditions must
// hold: a keyring, a selected row, a valid key state, a readable description and three non-empty
// texts.
bool SignDocumentDlg::Acceptable(CertificateDescription* description) const {
    Keyring* keyring = keys_.get();
    if (!keyring) return false;
    const int row = static_cast<int>(
        ui::SendMessageW(Item(kListId), ui::LVM_GETNEXTITEM, static_cast<ui::WPARAM>(-1), ui::LVNI_SELECTED));
    if (row < 0) return false;
    std::int32_t state = kKeyUnchecked;
    if (FAILED(keyring->GetKeyState(row, &state, nullptr, nullptr, nullptr)) || state != kKeyValid) return false;
    com::Ptr<IOpaqueKeyBlobEx> blob;
    CertificateDescription chosen;
    if (FAILED(keyring->GetKey(row, blob.put())) || !DescriptionFromKeyBlob(blob.get(), chosen)) return false;
    if (ui::window_text(Item(kFullNameId)).empty() || ui::window_text(Item(kPurposeId)).empty() ||
        ui::window_text(Item(kUserNameId)).empty())
        return false;
    if (description) *description = std::move(chosen);
    return true;
}

void SignDocumentDlg::UpdateOk() {
    if (dialog_) ui::EnableWindow(Item(ui::IDOK), Acceptable(nullptr) ? 1 : 0);
}

// The name checks come before acceptability, so a bracketed name is refused even with a valid
// certificate, and the dialog stays open.
void SignDocumentDlg::Ok() {
    fullName_ = ui::window_text(Item(kFullNameId));
    purpose_ = ui::window_text(Item(kPurposeId));
    // The server's request line brackets every field; a bracket inside one
    // could make it speak for another, so such a name is never sent.
    if (fullName_.find_first_of(u"[]") != std::u16string::npos ||
        ui::window_text(Item(kUserNameId)).find_first_of(u"[]") != std::u16string::npos) {
        ui::MessageBoxW(dialog_, text(ids::kBracketsInName).c_str(), text(ids::kSignatureCaption).c_str(),
                        ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    CertificateDescription chosen;
    if (Acceptable(&chosen)) {
        // The keyring is stopped before the dialog ends, so no check goes on after the result is
        // taken.
        DropKeyring();
        certificate_ = std::move(chosen);
        ui::EndDialog(dialog_, ui::IDOK);
        return;
    }
    // On refusal certificate_ is cleared, so Certificate() never keeps a stale choice.
    certificate_.Clear();
    ui::MessageBoxW(dialog_, text(ids::kMustSelectCertificate).c_str(), text(ids::kSignatureCaption).c_str(),
                    ui::MB_OK | ui::MB_ICONERROR);
}

// The checks follow the same order as Acceptable; when the key state is valid or cannot be read,
// the last text is what is returned.
std::u16string SignDocumentDlg::NotAcceptableBecause() const {
    if (Acceptable(nullptr)) return {};
    Keyring* keyring = keys_.get();
    const int row = keyring ? static_cast<int>(ui::SendMessageW(Item(kListId), ui::LVM_GETNEXTITEM,
                                                                static_cast<ui::WPARAM>(-1), ui::LVNI_SELECTED))
                            : -1;
    if (row < 0) return u"no certificate was chosen";
    std::int32_t state = kKeyUnchecked;
    IZEMString* why = nullptr;
    if (SUCCEEDED(keyring->GetKeyState(row, &state, nullptr, &why, nullptr)) && state != kKeyValid) {
        const ZEM::String reason(why);
        if (why) why->Release();
        return u"the chosen certificate is " + ValidityText(state, std::u16string(reason.view()), spinner_);
    }
    if (why) why->Release();
    return u"the full name or the purpose is empty";
}

// The reason is computed before DropKeyring, because Acceptable needs the keyring that DropKeyring
// discards.
void SignDocumentDlg::Cancel() {
    whyNoOk_ = NotAcceptableBecause();
    DropKeyring();
    certificate_.Clear();
    ui::EndDialog(dialog_, ui::IDCANCEL);
}

// The refresh is posted, so it runs after the management dialog has returned and the message loop
// resumes.
void SignDocumentDlg::ShowCertificateManagement() {
    ShowKeyManagement(dialog_);
    // Keys may have been imported, removed or made the default meanwhile.
    ui::PostMessageW(dialog_, kRefreshMessage, 0, 0);
}

}  // namespace Sigilant
