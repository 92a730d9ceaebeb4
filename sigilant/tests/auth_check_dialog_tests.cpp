// The authorization-check dialog with the real server: it lists the key,
// ends by itself once the server granted the signature for the certificate
// the person chose, and stays (showing why) when it did not.
#include "sigilant/auth_check_dialog.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/exceptions.h"
#include "platform/ui/driver.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "sigilant/key_list.h"
#include "sigilant/manual_event.h"
#include "sigilant/tests/authd_fixture.h"
#include "sigilant/tests/dialog_person.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "platform/net/tests/silent_peer.h"

namespace Sigilant {
namespace {

using fixtures::account;
using fixtures::describe;
using fixtures::pki;
using fixtures::RealServer;

com::Ptr<IOpaqueKeyBlobEx> key_for(const fixtures::Bytes& cert) {
    AttributeContainer c;
    c.Set(u"KeyID", describe(cert).ToText());
    c.Set(u"Name", u"Ann Example");
    c.Set(u"Login", sys::utf8_to_utf16(account()));
    c.Set(u"Purpose", u"Approval");
    c.Set(u"File", u"/data/run.sigcht");
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(c.Serialize().view()), S_OK);
    return com::Ptr<IOpaqueKeyBlobEx>(blob.get());
}

class AuthCheckDialog : public RealServer {
protected:
    void SetUp() override {
        RealServer::SetUp();
        driver_ = std::make_shared<ui::AnswersDriver>(transcript_);
        ui::set_driver(driver_);
    }
    void TearDown() override {
        ui::set_driver(nullptr);
        RealServer::TearDown();
    }
    std::ostringstream transcript_;
    std::shared_ptr<ui::AnswersDriver> driver_;
};

TEST_F(AuthCheckDialog, EndsByItselfWithTheCookieOnceTheServerGrants) {
    AuthCheckDlg dialog({key_for(pki().valid)}, static_cast<int>(CheckMode::Sign), describe(pki().valid), where());
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDOK) << transcript_.str();
    EXPECT_EQ(dialog.AuthCookie().view().size(), 32u);
    EXPECT_EQ(dialog.ZRVServer().view(),
              u"127.0.0.1 (IP:127.0.0.1, port:" + sys::utf8_to_utf16(std::to_string(server_->port())) + u")");
}

TEST_F(AuthCheckDialog, StaysWithTheReasonWhenNotGrantedOrNotTheChosenCertificate) {
    const struct {
        const char* what;
        const fixtures::Bytes& key;
        const fixtures::Bytes& chosen;
        const char* row;
    } cases[] = {
        {"not registered", pki().expired, pki().expired, "Invalid ("},
        {"granted, but another certificate was chosen", pki().valid, pki().untrusted, "| OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transcript_.str("");
        AuthCheckDlg dialog({key_for(c.key)}, static_cast<int>(CheckMode::Sign), describe(c.chosen), where());
        // With nothing to press but Cancel the script ends it, after the work is done.
        EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
        EXPECT_TRUE(dialog.AuthCookie().empty());
        EXPECT_NE(transcript_.str().find(c.row), std::string::npos) << transcript_.str();
        EXPECT_NE(transcript_.str().find("  -> Cancel"), std::string::npos) << transcript_.str();
    }
}

// Cancel while the key's check connects to a server that never answers:
// the dialog closes without waiting for the connect.
TEST_F(AuthCheckDialog, ClosesWhileTheCheckConnectsToASilentServer) {
    peer::SilentListener silent;
    ASSERT_TRUE(silent.silent());
    auto person = std::make_shared<test::Person>();
    person->then(
        "the key is being checked",
        [](ui::HWND d) {
            const auto rows = ui::list_view_rows(ui::GetDlgItem(d, auth_check_ids::kKeyList));
            return !rows.empty() && rows[0][kValidityColumn].rfind(u"checking", 0) == 0;
        },
        [](ui::HWND d) { ui::SendMessageW(d, ui::WM_COMMAND, ui::IDCANCEL, 0); });
    ui::set_driver(person);
    // A guard against a hang, not a measurement: the close would otherwise
    // wait until the system gave the connect up, after about two minutes.
    ManualResetEvent closed;
    bool hung = false;
    std::thread guard([&] { hung = !closed.wait_for(std::chrono::seconds(60)); });
    AuthCheckDlg dialog({key_for(pki().valid)}, static_cast<int>(CheckMode::Sign), describe(pki().valid),
                        Network::ServerLocation{"127.0.0.1", silent.service()});
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
    closed.set();
    guard.join();
    EXPECT_FALSE(hung);
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();
    EXPECT_TRUE(dialog.AuthCookie().empty());
}

TEST_F(AuthCheckDialog, NoKeyIsAnError) {
    AuthCheckDlg dialog({}, static_cast<int>(CheckMode::Sign), describe(pki().valid), where());
    try {
        dialog.DoModal(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ZEM::XCompleteExceptionDescription& e) {
        EXPECT_EQ(e.description().view().rfind(u"Failed to find key keys for AuthCheckDlg", 0), 0u);
    }
}

}  // namespace
}  // namespace Sigilant
