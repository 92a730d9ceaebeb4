// SignDocumentDlg (dialog 111, "Sign Document - X509 MSC "): where the user
// says who signs and why, and picks the certificate. It lists the user's
// certificates (a KeyringLoader over the "My" store) and has each one
// checked by the authorization server (a KeyChecker in check mode) while the
// user types; OK is enabled only for a confirmed certificate with a full
// name, a purpose and a user name.
//
// The user's default certificate (DefaultCertificate) comes up selected
// until the user selects a row. Refresh (its button, after certificate
// management, and when the full-name field loses the focus) drops the
// keyring and loads and checks the certificates again, with the full name
// typed so far and the document file name in every key container.
//
// Threads: the user-interface thread; the keyring's news come posted
// (CheckedKeyring). DoModal throws std::runtime_error when the
// host program's folder (where SigPurposes.ini lies) is unknown.
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/messsys.h"
#include "framework/network.h"
#include "platform/ui/window.h"
#include "sigilant/certificate_description.h"
#include "sigilant/checked_keyring.h"

namespace Sigilant {

class SignDocumentDlg final {
public:
    static constexpr int kUserNameId = 1025, kFullNameId = 1020, kPurposeId = 1024, kListId = 1002, kProgressId = 1008,
                         kProgressLabelId = 1036, kCertManagementId = 4, kRefreshId = 1006, kHelpId = 9;
    static constexpr unsigned kSpinnerMs = 333;

    // `server`: where the authorization server is; the host folder's
    // configuration when none is given.
    SignDocumentDlg(std::u16string login, std::u16string file, std::optional<std::u16string> caption = std::nullopt,
                    std::optional<Network::ServerLocation> server = std::nullopt);
    ~SignDocumentDlg();
    SignDocumentDlg(const SignDocumentDlg&) = delete;
    SignDocumentDlg& operator=(const SignDocumentDlg&) = delete;

    // IDOK, IDCANCEL, or -1 when the dialog could not be made.
    ui::INT_PTR DoModal(ui::HWND owner);

    const std::u16string& FullName() const { return fullName_; }
    const std::u16string& Purpose() const { return purpose_; }
    // The chosen certificate after OK; empty otherwise.
    const CertificateDescription& Certificate() const { return certificate_; }
    // After Cancel: why OK could not be taken then (the chosen row's text,
    // "no certificate was chosen", an empty field); empty when it could.
    const std::u16string& WhyNoOk() const { return whyNoOk_; }

private:
    ui::LRESULT Procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    void Init(ui::HWND h);
    void Refresh();
    void DropKeyring();
    void KeyAddedToList(int index);
    void KeyUpdatedInList(int index);
    void Spin();
    void SelectionChanged(int item, ui::UINT newState, ui::UINT oldState);
    // Whether OK may be taken, with the selected key's description.
    bool Acceptable(CertificateDescription* description) const;
    // Why Acceptable is false, in the words of the list; empty when it is true.
    std::u16string NotAcceptableBecause() const;
    void UpdateOk();
    void Ok();
    void Cancel();
    void ShowCertificateManagement();
    void SetValidity(int index, std::int32_t state, const std::u16string& reason);
    ui::HWND Item(int id) const;

    const std::u16string login_, file_;
    const std::optional<std::u16string> caption_;
    const std::optional<Network::ServerLocation> server_;
    std::vector<std::u16string> purposes_;

    std::u16string fullName_, purpose_, whyNoOk_;
    CertificateDescription certificate_;

    // User-interface thread only.
    ui::HWND dialog_ = nullptr;
    CheckedKeyring keys_;
    int userSelection_ = -1;  // the row the user selected; none at first
    int defaultRow_ = -1;     // the row of the default certificate
    int spinner_ = 0;         // 0-2
    std::set<int> checking_;  // rows whose key is being checked
};

}  // namespace Sigilant
