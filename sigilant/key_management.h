// The key-management dialog (resource 169, "Certificate Management"): the
// user's signing certificates of "My" with the authorization server's verdict
// on each (a KeyringLoader and a KeyChecker in check mode, as in the
// sign-document dialog), the default certificate that the sign-document
// dialog preselects (Set Default; saved on OK only), PFX/P12 import, the
// system's certificate manager, and a log pane of finished checks that the
// person shows and hides.
//
// The dialog is resizable. It records two layouts from its designed one: the
// log layout (as designed) and the compact layout (shorter by the log group
// box, with OK, Cancel, Help, Refresh and Show/Hide Log at the box's top); a
// size change places each control from the current layout by the rules of
// PlaceControl, and the current layout's size is the smallest allowed.
//
// Threads: the user-interface thread, except receive, which the loader's and
// checker's threads call through the keyring; it only posts to the dialog
// (with the keyring's generation, so that a late message of a dropped keyring
// is ignored).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/network.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "sigilant/checked_keyring.h"

namespace Sigilant {

namespace key_management_ids {
constexpr int kServer = 1005, kList = 1002, kProgress = 1008, kProgressLabel = 1036, kSetDefault = 1029,
              kCertManager = 1027, kImport = 1031, kLogGroup = 1013, kLogLabel = 1014, kLog = 1012, kRefresh = 1006,
              kShowLog = 1011, kHelp = 9;
constexpr unsigned kSpinnerMs = 333;
}  // namespace key_management_ids

// Every control's rectangle in client coordinates, and the client size.
struct DialogLayout {
    int width = 0, height = 0;
    std::map<int, ui::RECT> controls;
};
// The compact layout of a log layout (see above).
DialogLayout CompactLayout(const DialogLayout& logLayout);
// Where a control goes when the client is dx wider and dy taller than the
// current layout's, from its rectangle there.
ui::RECT PlaceControl(int id, const ui::RECT& inLayout, int dx, int dy, bool logShown);

// A finished check's log line; `number` is the row's "No.".
std::u16string CheckLogLine(int number, bool valid, const std::u16string& reason,
                            const std::u16string& distinguishedName, const std::u16string& fingerprint);
// The log pane's text: each line as its position (from 0, right-aligned in
// two characters) + ": " + the line + "\r\n".
std::u16string LogPaneText(const std::vector<std::u16string>& lines);

class KeyManagementDlg final {
public:
    // `server`: where the authorization server is; the host folder's
    // configuration when none is given.
    explicit KeyManagementDlg(std::optional<Network::ServerLocation> server = std::nullopt);
    ~KeyManagementDlg();
    KeyManagementDlg(const KeyManagementDlg&) = delete;
    KeyManagementDlg& operator=(const KeyManagementDlg&) = delete;

    // IDOK (the default certificate saved), IDCANCEL, or -1 when the dialog
    // could not be made.
    ui::INT_PTR DoModal(ui::HWND owner);

private:
    ui::LRESULT Procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    void Init(ui::HWND h);
    ui::HWND Item(int id) const;
    void Refresh();
    void DropKeyring();
    void KeyAddedToList(int index);
    void KeyUpdatedInList(int index);
    void Spin();
    void SetDefault();
    void ShowLog(bool show);
    void Resize(int width, int height);
    void OpenCertificateManager();
    void AdoptPrompts();
    void Import();
    void Message(const std::u16string& text, unsigned icon);

    const std::optional<Network::ServerLocation> server_;

    // User-interface thread only.
    ui::HWND dialog_ = nullptr;
    CheckedKeyring keys_;
    std::u16string workingDefault_;             // a description text
    com::Ptr<IOpaqueKeyBlobEx> chosenDefault_;  // the key Set Default chose, for OK
    int spinner_ = 0;                           // 0-2
    std::vector<int> checking_;                 // rows whose key is being checked
    std::vector<std::u16string> log_;
    bool logShown_ = false;
    DialogLayout logLayout_, compactLayout_;
    bool resizing_ = false;
};

// Shows the dialog modally over `owner` (the host's active window when null).
void ShowKeyManagement(ui::HWND owner);

}  // namespace Sigilant
