// The key-management dialog. Parts: the layout rules and log texts (pure),
// the dialog's making and message procedure, the keyring's news, Set
// Default, the log pane and resizing, the certificate manager, and Import.
#include "sigilant/key_management.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "framework/hxf.h"
#include "framework/modal_assist.h"
#include "framework/zem_string.h"
#include "platform/crypto/cert_manager.h"
#include "platform/crypto/pfx.h"
#include "platform/crypto/protection_prompt.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/edit.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/auth_protocol.h"
#include "sigilant/certificate_check.h"
#include "sigilant/default_certificate.h"
#include "sigilant/key_list.h"
#include "sigilant/password_dialog.h"
#include "sigilant/resource.h"

namespace Sigilant {
namespace {

using namespace key_management_ids;

// These are private messages posted to the dialog about the keyring. The generation in LPARAM lets
// posts from a keyring that has since been dropped be recognised and ignored.
constexpr ui::UINT kKeyAddedMessage = ui::WM_APP + 0x169;  // WPARAM index, LPARAM generation
constexpr ui::UINT kKeyUpdatedMessage = kKeyAddedMessage + 1;
constexpr ui::UINT kRefreshMessage = kKeyAddedMessage + 2;
// Timer 1 animates the rows still being checked. Timer 2 runs only during Import and adopts the
// provider's prompt windows every kAdoptMs.
constexpr ui::UINT_PTR kSpinnerTimer = 1, kAdoptTimer = 2;
constexpr unsigned kAdoptMs = 50;
// Both unnamed labels share this id; DoModal tells them apart by the order in which it enumerates
// them.
constexpr int kLabel = 0xFFFF;

// The designed layout: client size and every placed control's rectangle.
constexpr int kWidth = 600, kHeight = 480;
struct Designed {
    int id, x, y, w, h;
};
// Each entry is x, y, width and height in client pixels. Init turns these into the log-shown
// layout and CompactLayout derives the other layout from it, so changing a position here changes
// both.
constexpr Designed kDesigned[] = {
    {kServer, 186, 12, 402, 22},     {kList, 12, 64, 476, 188},      {kSetDefault, 500, 64, 88, 26},
    {kCertManager, 500, 96, 88, 26}, {kImport, 500, 128, 88, 26},    {kProgressLabel, 12, 264, 70, 18},
    {kProgress, 86, 264, 402, 16},   {kLogGroup, 12, 290, 576, 140}, {kLogLabel, 20, 296, 60, 18},
    {kLog, 20, 316, 560, 106},       {kHelp, 12, 440, 80, 28},       {kRefresh, 100, 440, 80, 28},
    {kShowLog, 188, 440, 90, 28},    {ui::IDOK, 412, 440, 80, 28},   {ui::IDCANCEL, 500, 440, 88, 28},
};

// Controls that sit below the log pane and move up with it.
constexpr int kBottomRow[] = {ui::IDOK, ui::IDCANCEL, kHelp, kRefresh, kShowLog};

// Import's texts.
constexpr const char16_t kImportFilter[] = u"Private Certificate (*.pfx,*.p12)\0*.pfx;*.p12\0";
constexpr const char16_t* kImportTitle = u"Select Certificate for Import";
// This is the room, in characters, for the chosen path. A longer path makes GetOpenFileNameW fail
// rather than truncate.
constexpr std::size_t kImportNameRoom = 2048;
constexpr std::size_t kReadPiece = 4096;
constexpr const char16_t* kCannotOpen = u"Unable to open Certificate.";
constexpr const char16_t* kNotPfx = u"File did not contain a certificate in a compatible format.";
constexpr const char16_t* kImportFailed =
    u"File did not contain a certificate in a compatible format, or the importation was aborted by the user.";
constexpr const char16_t* kMyStoreFailed = u"Error opening 'MY' certificate store.";
constexpr const char16_t* kInstallFailed = u"Error installing certificate for current user.";
constexpr const char16_t* kPasswordCaption = u"Enter Private Key Password";
constexpr const char16_t* kPasswordLabel = u"Password";
constexpr const char16_t* kPasswordPrompt = u"Enter the password used to protect the private key.";
constexpr const char16_t* kWrongPasswordPrompt =
    u"Wrong password.\nEnter the password used to protect the private key.";
constexpr const char16_t* kPasswordHelp = u"ZRVEntPrivKeyDlg1.htm";
constexpr const char16_t* kNoCertManager =
    u"This feature is not available on Windows2000.\nIt is available on WindowsXP, Server2003, Vista (and later "
    u"versions).";

std::u16string text(unsigned id) { return std::u16string(ZEM::String::load(ZEM::this_module(), id, true).view()); }

// Overwrites every character in place. Import uses it on the password strings once they are no
// longer needed.
void wipe(std::u16string& s) { std::fill(s.begin(), s.end(), u'\0'); }

// The PFX's bytes, read in pieces; one byte over the PFX limit is enough for
// the import to refuse the file, so no more is read.
bool read_pfx(const std::u16string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(sys::utf16_to_utf8(path).c_str(), "rb");
    if (!file) return false;
    std::uint8_t piece[kReadPiece];
    std::size_t n = 0;
    // The size test comes before each read, so at most one piece beyond kMaxPfxSize is read. An
    // empty file leaves bytes empty and still counts as read.
    while (bytes.size() <= wincrypt::kMaxPfxSize && (n = std::fread(piece, 1, sizeof piece, file)) > 0)
        bytes.insert(bytes.end(), piece, piece + n);
    // Both end of file and a read error end the loop; only the error flag tells them apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

}  // namespace

// ---- Layout rules and log texts ---------------------------------------------

DialogLayout CompactLayout(const DialogLayout& logLayout) {
    DialogLayout compact = logLayout;
    const auto group = logLayout.controls.find(kLogGroup);
    // Without a log group there is nothing to collapse, and the layout comes back unchanged.
    if (group == logLayout.controls.end()) return compact;
    const ui::RECT box = group->second;
    // Example: a group from top 290 to bottom 430 takes 140 from the height, so 480 becomes 340.
    // The bottom-row buttons at 440 to 468 move to 290 to 318 and keep their 28-pixel height.
    compact.height -= box.bottom - box.top;
    for (int id : kBottomRow) {
        const auto found = compact.controls.find(id);
        if (found == compact.controls.end()) continue;
        ui::RECT& r = found->second;
        // bottom must be set before top, because it reads the old top.
        r.bottom = box.top + (r.bottom - r.top);
        r.top = box.top;
    }
    return compact;
}

ui::RECT PlaceControl(int id, const ui::RECT& inLayout, int dx, int dy, bool logShown) {
    ui::RECT r = inLayout;
    auto move = [&r](int x, int y) {
        r.left += x;
        r.right += x;
        r.top += y;
        r.bottom += y;
    };
    switch (id) {
        case kServer:
        // These stretch to the right only. The list also stretches downward while the log is
        // hidden; with the log shown, the log takes the extra height.
        case kProgress: r.right += dx; break;
        case kList:
            r.right += dx;
            if (!logShown) r.bottom += dy;
            break;
        case kLog:
            r.right += dx;
            r.bottom += dy;
            break;
        case kRefresh:
        // Refresh and Show Log move down with the bottom edge but keep their left edge.
        case kShowLog: move(0, dy); break;
        case kCertManager:
        case kSetDefault:
        case kImport: move(dx, 0); break;
        // Help moves with OK and Cancel, its row's other end.
        case ui::IDOK:
        case ui::IDCANCEL:
        case kHelp: move(dx, dy); break;
        default: break;
    }
    return r;
}

std::u16string CheckLogLine(int number, bool valid, const std::u16string& reason,
                            const std::u16string& distinguishedName, const std::u16string& fingerprint) {
    // Example: number 2, valid, reason X gives "Certificate '2' is OK because 'X'. DN=[...],
    // ID=[...]".
    return u"Certificate '" + sys::utf8_to_utf16(std::to_string(number)) +
           (valid ? u"' is OK because '" : u"' is INVALID because '") + reason + u"'. DN=[" + distinguishedName +
           u"], ID=[" + fingerprint + u"]";
}

std::u16string LogPaneText(const std::vector<std::u16string>& lines) {
    std::u16string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char position[24];
        // Positions count from 0 and are padded to two characters, as in " 0: " and "12: ".
        std::snprintf(position, sizeof position, "%2zu: ", i);
        out += sys::utf8_to_utf16(position) + lines[i] + u"\r\n";
    }
    return out;
}

// ---- The dialog -----------------------------------------------------------------

KeyManagementDlg::KeyManagementDlg(std::optional<Network::ServerLocation> server)
    : server_(std::move(server)), keys_(kKeyAddedMessage, kKeyUpdatedMessage) {}

// Drops the keyring even when DoModal was never run or returned before its own cleanup.
KeyManagementDlg::~KeyManagementDlg() { DropKeyring(); }

ui::HWND KeyManagementDlg::Item(int id) const { return ui::GetDlgItem(dialog_, id); }

ui::INT_PTR KeyManagementDlg::DoModal(ui::HWND owner) {
    constexpr DWORD kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    const ui::DialogTemplate dialog{dialogs::kKeyManagement,
                                    u"Certificate Management",
                                    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME,
                                    {
                                        {u"Static", u"ZRV authorization server:", kLabel, ui::WS_VISIBLE},
                                        {u"Static", u"Signing Certificates:", kLabel, ui::WS_VISIBLE},
                                        {u"Static", u"Progress:", kProgressLabel, ui::WS_VISIBLE},
                                        {ui::PROGRESS_CLASSW, u"", kProgress, ui::WS_VISIBLE},
                                        {u"Button", u"Set Default", kSetDefault, kButton},
                                        {u"Button", u"OS Cert Mgr", kCertManager, kButton},
                                        {u"Button", u"Import", kImport, kButton},
                                        {u"Button", u"", kLogGroup, 0},
                                        {u"Static", u"Log", kLogLabel, ui::WS_VISIBLE},
                                        {u"Button", u"Refresh", kRefresh, kButton},
                                        {u"Button", u"Show Log", kShowLog, kButton},
                                        {u"Button", u"OK", ui::IDOK, kButton},
                                        {u"Button", u"Cancel", ui::IDCANCEL, kButton},
                                        {u"Button", u"&Help", kHelp, kButton},
                                    }};
    // The template holds only labels, buttons and the progress bar. The server field, the list and
    // the log edit are created below as children of the new dialog.
    const ui::HWND h = ui::CreateDialogIndirectParamW(dialog, owner,
                                                      [this](ui::HWND hw, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
                                                          return Procedure(hw, msg, w, l);
                                                      });
    // The result is -1 when the dialog could not be created; nothing else has been set up at that
    // point.
    if (!h) return -1;
    ui::CreateWindowExW(0, ui::WC_EDITW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_DISABLED | ui::ES_AUTOHSCROLL, h,
                        kServer, ui::edit_procedure());
    ui::CreateWindowExW(0, ui::WC_LISTVIEWW, u"",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::WS_BORDER | ui::LVS_REPORT |
                            ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS,
                        h, kList, ui::list_view_procedure());
    ui::CreateWindowExW(0, ui::WC_EDITW, u"",
                        ui::WS_CHILD | ui::WS_VISIBLE | ui::ES_MULTILINE | ui::ES_READONLY | ui::ES_AUTOVSCROLL, h,
                        kLog, ui::edit_procedure());
    // The window is sized before its controls are placed, so Init later reads the client size of
    // this 600 by 480 window.
    ui::MoveWindow(h, 180, 120, kWidth, kHeight, 1);
    int label = 0;
    ui::EnumChildWindows(h, [&](ui::HWND c) -> BOOL {
        // The labels are stacked 30 pixels apart in template order: the server label at y 14, the
        // certificates label at y 44.
        if (ui::GetDlgCtrlID(c) == kLabel) ui::MoveWindow(c, 12, 14 + 30 * label++, 170, 18, 1);
        return 1;
    });
    for (const Designed& d : kDesigned) ui::MoveWindow(ui::GetDlgItem(h, d.id), d.x, d.y, d.w, d.h, 1);

    Init(h);
    // The loop runs until EndDialog is called from OK, Cancel or closing. Afterwards the keyring
    // is dropped and dialog_ is cleared before the window is destroyed, so queued refresh and size
    // messages do nothing.
    const ui::INT_PTR result = ui::RunModalLoop(h);
    DropKeyring();
    dialog_ = nullptr;
    if (ui::IsWindow(h)) ui::DestroyWindow(h);
    // Any result other than OK, including -1, counts as Cancel and discards the default chosen in
    // the dialog.
    if (result != ui::IDOK) return ui::IDCANCEL;
    // The working default reaches the registry on OK only.
    if (chosenDefault_) try {
            // Only a default picked with Set Default in this session is written; without one, the
            // stored default is left alone.
            DefaultCertificate::Process().SetDefault(chosenDefault_.get());
        } catch (const std::invalid_argument&) {
            // A key whose KeyID is no description was never listed as one.
        }
    return ui::IDOK;
}

void KeyManagementDlg::Init(ui::HWND h) {
    dialog_ = h;
    // workingDefault_ starts as the stored default's text, and rows are compared with it to decide
    // where the default mark goes.
    workingDefault_ = DefaultCertificate::Process().Text();
    chosenDefault_.reset();
    log_.clear();
    SetUpNumberedKeyList(Item(kList));
    // The two layouts, from the controls as designed.
    ui::RECT client{};
    ui::GetClientRect(h, &client);
    logLayout_ = {client.right - client.left, client.bottom - client.top, {}};
    for (const Designed& d : kDesigned) logLayout_.controls[d.id] = ui::RECT{d.x, d.y, d.x + d.w, d.y + d.h};
    // The dialog starts with the log hidden, although the window keeps its full designed height.
    compactLayout_ = CompactLayout(logLayout_);
    logShown_ = false;
    ui::ShowWindow(Item(kLog), ui::SW_HIDE);
    ui::ShowWindow(Item(kLogLabel), ui::SW_HIDE);
    const Network::ServerLocation where = server_ ? *server_ : Network::server_location(Hxf::host_program_folder());
    const std::u16string serverText = u"Host = '" + sys::utf8_to_utf16(where.host) + u"', port = " +
                                      sys::utf8_to_utf16(where.service);
    ui::SetWindowTextW(Item(kServer), serverText.c_str());
    // Posted rather than called, so that the first keyring load starts once RunModalLoop is
    // dispatching messages.
    ui::PostMessageW(h, kRefreshMessage, 0, 0);
}

ui::LRESULT KeyManagementDlg::Procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        case kKeyAddedMessage:
            // Keyring news is handled only when its generation is current; posts from a keyring
            // that Refresh has dropped are ignored.
            if (keys_.Current(l)) KeyAddedToList(static_cast<int>(w));
            return 0;
        case kKeyUpdatedMessage:
            if (keys_.Current(l)) KeyUpdatedInList(static_cast<int>(w));
            return 0;
        case kRefreshMessage:
            if (dialog_) Refresh();
            return 0;
        case ui::WM_TIMER:
            if (w == kSpinnerTimer) Spin();
            if (w == kAdoptTimer) AdoptPrompts();
            return 0;
        case ui::WM_SIZE:
            // The new client width and height arrive in LPARAM's low and high words.
            if (dialog_) Resize(ui::LOWORD(static_cast<ui::WPARAM>(l)), ui::HIWORD(static_cast<ui::WPARAM>(l)));
            return 0;
        case ui::WM_CLOSE: ui::EndDialog(h, ui::IDCANCEL); return 0;
        case ui::WM_COMMAND: {
            // Only button clicks are acted on; every other notification is swallowed.
            if (ui::HIWORD(w) != ui::BN_CLICKED) return 0;
            switch (ui::LOWORD(w)) {
                case ui::IDOK: ui::EndDialog(h, ui::IDOK); return 0;
                case ui::IDCANCEL: ui::EndDialog(h, ui::IDCANCEL); return 0;
                case kRefresh: Refresh(); return 0;
                case kSetDefault: SetDefault(); return 0;
                case kShowLog: ShowLog(!logShown_); return 0;
                case kCertManager: OpenCertificateManager(); return 0;
                case kImport: Import(); return 0;
                case kHelp:
                    if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_CertMngmntDlg");
                    return 0;
                default: return 0;
            }
        }
    }
    return ui::DefWindowProcW(h, msg, w, l);
}

void KeyManagementDlg::Message(const std::u16string& message, unsigned icon) {
    ui::MessageBoxW(dialog_, message.c_str(), text(ids::kSignatureCaption).c_str(), ui::MB_OK | icon);
}

// ---- The keyring's news -------------------------------------------------------

void KeyManagementDlg::DropKeyring() {
    // The timer and the busy state need the window. When dialog_ is null, only the keyring is
    // dropped.
    if (dialog_) ui::KillTimer(dialog_, kSpinnerTimer);
    keys_.Drop();
    if (dialog_) ui::set_window_busy(dialog_, ui::FALSE);
}

void KeyManagementDlg::Refresh() {
    DropKeyring();
    // Rows, the checking set and the bar are cleared before the new keyring starts, so indexes
    // from the old keyring cannot touch the new list.
    ui::SendMessageW(Item(kList), ui::LVM_DELETEALLITEMS, 0, 0);
    checking_.clear();
    ui::SendMessageW(Item(kProgress), ui::PBM_SETPOS, 0, 0);
    ui::ShowWindow(Item(kProgress), ui::SW_SHOW);
    ui::ShowWindow(Item(kProgressLabel), ui::SW_SHOW);

    keys_.Start(dialog_, {}, {}, server_);
    ui::SetTimer(dialog_, kSpinnerTimer, kSpinnerMs);
    ui::set_window_busy(dialog_, ui::TRUE);
}

void KeyManagementDlg::KeyAddedToList(int index) {
    Keyring& keyring = *keys_.get();
    com::Ptr<IOpaqueKeyBlobEx> blob;
    // A key whose blob cannot be read gets no row at all.
    if (FAILED(keyring.GetKey(index, blob.put())) || !blob) return;
    CertificateDescription description;
    DescriptionFromKeyBlob(blob.get(), description);
    const int row = InsertNumberedKeyRow(Item(kList), index, description);
    // The default mark is decided by comparing description texts, so a key that matches the stored
    // default is marked as soon as it is listed.
    if (row >= 0 && !workingDefault_.empty() && description.ToText() == workingDefault_)
        MarkDefaultRow(Item(kList), row, true);
}

void KeyManagementDlg::KeyUpdatedInList(int index) {
    Keyring& keyring = *keys_.get();
    std::int32_t state = kKeyUnchecked;
    IZEMString* why = nullptr;
    if (FAILED(keyring.GetKeyState(index, &state, nullptr, &why, nullptr))) return;
    const ZEM::String reasonText(why);
    // The reference the keyring handed out is released here, once reasonText has been built from
    // it.
    if (why) why->Release();
    const std::u16string reason(reasonText.view());
    // The index is removed and then added back only if the key is still checking, so checking_
    // holds each checking key once.
    checking_.erase(std::remove(checking_.begin(), checking_.end(), index), checking_.end());
    if (state == kKeyChecking) checking_.push_back(index);
    // The key index is used as the row index here. It matches the row only while rows were
    // inserted in key order.
    SetKeyListCell(Item(kList), index, kNumberedValidityColumn, ValidityText(state, reason, spinner_));
    SetKeyRowImage(Item(kList), index, KeyImageIndex(state, spinner_));
    // Only finished checks, valid or invalid, move the progress bar and add a log line.
    if (state != kKeyValid && state != kKeyInvalid) return;
    int count = 0;
    keyring.GetKeyCount(&count);
    ShowCheckProgress(dialog_, kProgress, kProgressLabel, index, count);
    com::Ptr<IOpaqueKeyBlobEx> blob;
    CertificateDescription description;
    if (SUCCEEDED(keyring.GetKey(index, blob.put())) && blob) DescriptionFromKeyBlob(blob.get(), description);
    // Log lines number keys from 1, to match the No. column.
    log_.push_back(CheckLogLine(index + 1, state == kKeyValid, reason, description.DistinguishedName,
                                KeyFingerprint(description)));
    ui::SetWindowTextW(Item(kLog), LogPaneText(log_).c_str());
    if (!workingDefault_.empty() && description.ToText() == workingDefault_) MarkDefaultRow(Item(kList), index, true);
}

void KeyManagementDlg::Spin() {
    // The phase cycles through 0, 1 and 2. Each tick redraws only the keys still being checked.
    spinner_ = (spinner_ + 1) % 3;
    for (int index : checking_) {
        SetKeyListCell(Item(kList), index, kNumberedValidityColumn, ValidityText(kKeyChecking, {}, spinner_));
        SetKeyRowImage(Item(kList), index, KeyImageIndex(kKeyChecking, spinner_));
    }
    // The busy state follows keys_.Busy(), so it clears once the keyring reports no work left.
    ui::set_window_busy(dialog_, keys_.Busy() ? ui::TRUE : ui::FALSE);
}

// ---- Set Default ------------------------------------------------------------------

void KeyManagementDlg::SetDefault() {
    const ui::HWND list = Item(kList);
    const int rows = static_cast<int>(ui::SendMessageW(list, ui::LVM_GETITEMCOUNT, 0, 0));
    // With no rows at all, the person is told there is nothing to make default.
    if (rows <= 0) return Message(text(ids::kNoCertificateToDefault), ui::MB_ICONINFORMATION);
    const int row = static_cast<int>(
        ui::SendMessageW(list, ui::LVM_GETNEXTITEM, static_cast<ui::WPARAM>(-1), ui::LVNI_SELECTED));
    // Exactly one selected row is required: a second LVM_GETNEXTITEM, searching after that row,
    // must find none.
    const bool one = row >= 0 &&
                     ui::SendMessageW(list, ui::LVM_GETNEXTITEM, static_cast<ui::WPARAM>(row), ui::LVNI_SELECTED) < 0;
    com::Ptr<IOpaqueKeyBlobEx> blob;
    CertificateDescription description;
    if (!one || !keys_.get() || FAILED(keys_.get()->GetKey(row, blob.put())) || !blob ||
        !DescriptionFromKeyBlob(blob.get(), description))
        return Message(text(ids::kSelectCertificateFirst), ui::MB_ICONINFORMATION);
    // Only the working copy changes here; the registry is written when the dialog ends with OK.
    workingDefault_ = description.ToText();
    chosenDefault_ = blob;
    // Every row is re-marked, which also clears the previous default's mark.
    for (int i = 0; i < rows; ++i) MarkDefaultRow(list, i, i == row);
}

// ---- The log pane and resizing ----------------------------------------------------

void KeyManagementDlg::ShowLog(bool show) {
    ui::SetWindowTextW(Item(kShowLog), show ? u"Hide Log" : u"Show Log");
    if (show == logShown_) return;
    const int shownCommand = show ? ui::SW_SHOW : ui::SW_HIDE;
    ui::ShowWindow(Item(kLog), shownCommand);
    ui::ShowWindow(Item(kLogLabel), shownCommand);
    logShown_ = show;
    // Example: with the designed heights of 480 and 340, the window grows or shrinks by 140
    // pixels. The WM_SIZE that follows then places the controls.
    const int change = logLayout_.height - compactLayout_.height;
    ui::RECT r{};
    ui::GetWindowRect(dialog_, &r);
    ui::MoveWindow(dialog_, r.left, r.top, r.right - r.left, r.bottom - r.top + (show ? change : -change), 1);
}

void KeyManagementDlg::Resize(int width, int height) {
    // Guards against re-entry while the controls are being moved.
    if (resizing_) return;
    const DialogLayout& layout = logShown_ ? logLayout_ : compactLayout_;
    // No smaller than the current layout: the window model has no frame, so
    // client and window sizes are the same.
    if (width < layout.width || height < layout.height) {
        ui::RECT r{};
        ui::GetWindowRect(dialog_, &r);
        // The forced move sends another WM_SIZE, which then lays out the controls at the minimum
        // size.
        ui::MoveWindow(dialog_, r.left, r.top, std::max(width, layout.width), std::max(height, layout.height), 1);
        return;
    }
    resizing_ = true;
    // Example: with the log hidden, a 700 by 400 window against the compact 600 by 340 gives dx
    // 100 and dy 60 for PlaceControl.
    const int dx = width - layout.width, dy = height - layout.height;
    for (const auto& [id, rect] : layout.controls) {
        const ui::RECT to = PlaceControl(id, rect, dx, dy, logShown_);
        ui::MoveWindow(Item(id), to.left, to.top, to.right - to.left, to.bottom - to.top, 1);
    }
    resizing_ = false;
}

// ---- The certificate manager and Import --------------------------------------------

void KeyManagementDlg::OpenCertificateManager() {
    const sys::HMODULE library = sys::LoadLibraryW(wincrypt::kCryptUiLibrary);
    // Without the library only a notice is shown, and the icon value 0 gives no icon.
    if (!library) return Message(kNoCertManager, 0);
    if (auto manager = reinterpret_cast<wincrypt::PFN_CryptUIDlgCertMgr>(
            sys::GetProcAddress(library, wincrypt::kCertMgrProcedure))) {
        // The size comes first as the structure requires, and this dialog is the parent of the
        // manager's window.
        const wincrypt::CRYPTUI_CERT_MGR_STRUCT info{sizeof info, dialog_, 0, nullptr, nullptr};
        manager(&info);
    }
    sys::FreeLibrary(library);
}

void KeyManagementDlg::AdoptPrompts() {
    // What the signing dialog's watcher does, done on this thread: the
    // provider's windows run their loops here, which dispatch this timer.
    const ui::HWND top = ui::GetAncestor(dialog_, ui::GA_ROOTOWNER);
    // The windows are collected first and changed afterwards, so no owner changes during the
    // enumeration.
    std::vector<ui::HWND> windows;
    ui::EnumThreadWindows(ui::GetCurrentThreadId(), [&](ui::HWND w) -> BOOL {
        windows.push_back(w);
        return 1;
    });
    // Only visible windows with no parent and no owner, other than this dialog and its root owner,
    // are given the dialog as owner.
    for (ui::HWND w : windows)
        if (w != top && w != dialog_ && !ui::GetParent(w) && !ui::GetWindow(w, ui::GW_OWNER) && ui::IsWindowVisible(w))
            ui::SetWindowLongPtrW(w, ui::GWLP_HWNDPARENT, reinterpret_cast<ui::LONG_PTR>(dialog_));
}

void KeyManagementDlg::Import() {
    using namespace wincrypt;
    // 1. The file.
    std::u16string name(kImportNameRoom, u'\0');
    // The filter is a list of pairs ended by an extra null. The length includes the array's own
    // terminator, so both final nulls survive in the string.
    const std::u16string filter(kImportFilter, sizeof kImportFilter / sizeof kImportFilter[0]);
    ui::OPENFILENAMEW ofn{sizeof(ui::OPENFILENAMEW),
                          dialog_,
                          filter.c_str(),
                          1,
                          name.data(),
                          static_cast<DWORD>(name.size()),
                          nullptr,
                          kImportTitle,
                          ui::OFN_FILEMUSTEXIST | ui::OFN_PATHMUSTEXIST | ui::OFN_EXPLORER | ui::OFN_ENABLESIZING,
                          0,
                          0,
                          u"pxf"};
    if (!ui::GetOpenFileNameW(&ofn)) return;
    // The buffer is trimmed to the chosen path, which ends at its first null.
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    // 2, 3. Its bytes, which must be a PFX.
    std::vector<std::uint8_t> bytes;
    // An unopenable file and a read error give the same message.
    if (!read_pfx(name, bytes)) return Message(kCannotOpen, ui::MB_ICONERROR);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    if (!PFXIsPFXBlob(&blob)) return Message(kNotPfx, ui::MB_ICONERROR);
    // 4. The password that opens it.
    std::u16string password;
    // The first prompt asks plainly and every later one says the password was wrong. Cancelling
    // any prompt ends the import with no message.
    for (const char16_t* prompt = kPasswordPrompt;; prompt = kWrongPasswordPrompt) {
        PasswordDlg asked(kPasswordCaption, prompt, kPasswordLabel, kPasswordHelp);
        if (asked.DoModal(dialog_) != ui::IDOK) return;
        password = asked.Password();
        if (PFXVerifyPassword(&blob, password.c_str(), 0)) break;
        // A rejected password is overwritten before the next prompt.
        wipe(password);
    }
    // 5-7. The import, with the provider's windows owned by this dialog and
    // every other window of the thread disabled meanwhile.
    const char16_t* failure = nullptr;
    {
        // The disabling and the adopt timer both last for exactly this block, and the timer is
        // killed at its end whatever the outcome.
        const Hxf::ModalAssist others;
        ui::SetTimer(dialog_, kAdoptTimer, kAdoptMs);
        // Zero covers both a file that will not import and a person who aborts the provider's
        // prompt, which is why kImportFailed names both.
        HCERTSTORE imported = PFXImportCertStore(&blob, password.c_str(), CRYPT_USER_PROTECTED | CRYPT_USER_KEYSET);
        KeyProtection protection = KeyProtection::High;
        std::u16string keyPassword;
        if (imported != 0) {
            // The provider asks how the key is kept (the first certificate holds it).
            PCCERT_CONTEXT first = CertEnumCertificatesInStore(imported, nullptr);
            const bool chosen = show_protection_prompt(first, &protection, &keyPassword);
            CertFreeCertificateContext(first);
            // Declining the protection prompt counts as a failed import, and the opened store is
            // closed.
            if (!chosen) {
                CertCloseStore(imported, 0);
                imported = 0;
            }
        }
        if (imported == 0) {
            failure = kImportFailed;
        } else {
            // my is never passed on; opening it only decides whether kMyStoreFailed is reported.
            const HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
            if (my == 0)
                failure = kMyStoreFailed;
            else if (!install_pfx_store(imported, protection, keyPassword.c_str(), nullptr))
                failure = kInstallFailed;
            if (my != 0) CertCloseStore(my, 0);
            CertCloseStore(imported, 0);
        }
        // The key password from the protection prompt is overwritten before the block ends.
        wipe(keyPassword);
        ui::KillTimer(dialog_, kAdoptTimer);
    }
    wipe(password);
    // 8. The list is not refreshed: the person presses Refresh.
    if (failure) Message(failure, ui::MB_ICONERROR);
}

void ShowKeyManagement(ui::HWND owner) {
    // Without an owner, the current modal window is used, then the application's main window. If
    // neither is found, the dialog has no owner.
    if (!owner) owner = ui::current_modal_window();
    if (!owner)
        if (IHXFApplication* app = Hxf::application()) {
            void* main = nullptr;
            if (SUCCEEDED(app->GetMainWindow(&main))) owner = static_cast<ui::HWND>(main);
        }
    KeyManagementDlg dialog;
    dialog.DoModal(owner);
}

}  // namespace Sigilant
