// The authorization-check dialog (resource 112, "Certificate Authorization
// Check"): asks the authorization server about the given keys through a
// keyring and a key checker, lists them with their state as it changes
// (a spinner while a key is checked), and ends with OK by itself once the
// one key of a signature request is granted with its cookie and is the
// certificate the person chose. Retry starts the check again.
#pragma once

#include <optional>
#include <vector>

#include "framework/network.h"
#include "framework/zem_string.h"
#include "platform/ui/window.h"
#include "sigilant/certificate_description.h"
#include "sigilant/key_blob.h"
#include "sigilant/key_checker.h"

namespace Sigilant {

namespace auth_check_ids {
constexpr int kDialog = 112;
constexpr int kKeyList = 1002, kProgress = 1008, kProgressLabel = 1036, kRetry = 1031, kHelp = 9;
constexpr unsigned kTimerId = 1, kTimerMs = 333;
}  // namespace auth_check_ids

class AuthCheckDlg {
public:
    // `server`: where the checker asks (the host folder's server when none).
    AuthCheckDlg(std::vector<com::Ptr<IOpaqueKeyBlobEx>> keys, int mode, CertificateDescription expected,
                 std::optional<Network::ServerLocation> server = std::nullopt);
    ~AuthCheckDlg();
    AuthCheckDlg(const AuthCheckDlg&) = delete;
    AuthCheckDlg& operator=(const AuthCheckDlg&) = delete;

    // IDOK with AuthCookie and ZRVServer set, IDCANCEL, or -1 when the
    // dialog could not be made. Throws XCompleteExceptionDescription
    // "Failed to find key keys for AuthCheckDlg" when no key was given.
    ui::INT_PTR DoModal(ui::HWND owner);

    const ZEM::String& AuthCookie() const { return cookie_; }
    const ZEM::String& ZRVServer() const { return server_text_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    ZEM::String cookie_, server_text_;
};

}  // namespace Sigilant
