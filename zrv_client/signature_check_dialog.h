// The signature-status dialog (resource 266, "Signature Status"): hands the
// check items to the verification queues of the providers that accept them,
// polls the queues on a timer and shows each row's outcome as it comes in,
// and lets the person continue only when every check passed. They may also
// abort the open, open the file as a non-ZRV document, or check again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "zrv_client/signature_check.h"

namespace ZRV {

namespace check_dialog_ids {
constexpr int kDialog = 266;
constexpr int kList = 1011, kProgress = 1013, kProgressLabel = 1019, kSummary = 1021, kHelp = 9, kNonZrv = 1016,
              kRefresh = 1018, kContinue = 1, kAbort = 2;
constexpr unsigned kTimerId = 1, kTimerMs = 333;
}  // namespace check_dialog_ids

class SignatureCheckDlg {
public:
    // `fileName` and `fileHash` go to every queue for its server checks.
    SignatureCheckDlg(std::vector<CheckItem> items, std::vector<com::Ptr<ISignatureVerify>> providers,
                      bool settingsFile, std::u16string fileName, std::u16string fileHash);
    ~SignatureCheckDlg();
    SignatureCheckDlg(const SignatureCheckDlg&) = delete;
    SignatureCheckDlg& operator=(const SignatureCheckDlg&) = delete;

    // 1 (Continue), 2 (Abort), 1016 (Open as Non-ZRV), or -1 when the
    // dialog could not be made.
    ui::INT_PTR DoModal(ui::HWND owner);

    // After DoModal: the audit event text and, after Continue, what was accepted.
    const std::u16string& event_text() const { return event_; }
    const AcceptedSignature& accepted() const { return accepted_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::u16string event_;
    AcceptedSignature accepted_;
};

}  // namespace ZRV
