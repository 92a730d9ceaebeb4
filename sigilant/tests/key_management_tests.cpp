// The key-management dialog: its layout rules and log texts as tables, and
// the dialog against a real zrv-authd: the list with the server's verdicts
// and the log, Set Default saved on OK only, the log pane and resizing, and
// Import of PFX files through the password dialog and the provider's prompt.
#include "sigilant/key_management.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "platform/crypto/keystore.h"
#include "platform/crypto/password_prompt.h"
#include "platform/crypto/protection_prompt.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/edit.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "sigilant/attribute_container.h"
#include "sigilant/auth_protocol.h"
#include "sigilant/default_certificate.h"
#include "sigilant/key_blob.h"
#include "sigilant/key_list.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "sigilant/tests/dialog_person.h"
#include "sigilant/tests/authd_fixture.h"

namespace Sigilant {
namespace {

using namespace key_management_ids;
using fixtures::describe;
using fixtures::pki;
namespace fs = std::filesystem;

// ---- Layout rules and log texts ------------------------------------------------

ui::RECT rect(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

TEST(KeyManagementLayout, CompactLayoutTakesTheLogBoxAwayAndLiftsTheBottomRow) {
    DialogLayout log{600, 480, {}};
    // These are the log layout's rects at 600 by 480; the log group spans 290 to 430.
    log.controls = {{kLogGroup, rect(12, 290, 576, 140)},   {kList, rect(12, 64, 476, 188)},
                    {ui::IDOK, rect(412, 440, 80, 28)},     {kRefresh, rect(100, 440, 80, 28)},
                    {kHelp, rect(12, 440, 80, 28)},         {kShowLog, rect(188, 440, 90, 28)},
                    {ui::IDCANCEL, rect(500, 440, 88, 30)}, {kSetDefault, rect(500, 64, 88, 26)}};
    const DialogLayout compact = CompactLayout(log);
    EXPECT_EQ(compact.width, 600);
    // The compact height is 480 less the log group's 140; the width is unchanged.
    EXPECT_EQ(compact.height, 340);
    for (const auto& [id, r] : log.controls) {
        // at() throws if CompactLayout dropped an id; kLogGroup is not lifted, so its rect must
        // come back as it was.
        const ui::RECT& c = compact.controls.at(id);
        const bool lifted = id == ui::IDOK || id == ui::IDCANCEL || id == kHelp || id == kRefresh || id == kShowLog;
        // A lifted button keeps its left, right and own height, and its top becomes 290, where the
        // log group began: OK goes from 440..468 to 290..318, and Cancel keeps its 30 pixels.
        EXPECT_TRUE(c == (lifted ? ui::RECT{r.left, 290, r.right, 290 + (r.bottom - r.top)} : r)) << "control " << id;
    }
}

TEST(KeyManagementLayout, EachControlMovesByItsRule) {
    // With dx 30 and dy 40 on a 50 by 20 rect at 100,200, stretched controls grow to 80 wide,
    // stretched panes also grow to 60 high, and moved ones shift to x 130 or y 240.
    const ui::RECT r = rect(100, 200, 50, 20);
    const struct Case {
        int id;
        bool logShown;
        ui::RECT expected;  // for dx 30, dy 40
    } cases[] = {
        {kServer, false, rect(100, 200, 80, 20)},
        {kProgress, true, rect(100, 200, 80, 20)},
        {kList, false, rect(100, 200, 80, 60)},
        {kList, true, rect(100, 200, 80, 20)},
        {kLog, true, rect(100, 200, 80, 60)},
        {kProgressLabel, false, r},
        {kLogLabel, true, r},
        {kRefresh, false, rect(100, 240, 50, 20)},
        {kShowLog, true, rect(100, 240, 50, 20)},
        {kCertManager, false, rect(130, 200, 50, 20)},
        {kSetDefault, true, rect(130, 200, 50, 20)},
        {kImport, false, rect(130, 200, 50, 20)},
        {ui::IDOK, false, rect(130, 240, 50, 20)},
        {ui::IDCANCEL, true, rect(130, 240, 50, 20)},
        {kHelp, false, rect(130, 240, 50, 20)},
    };
    // The list stretches in height only while the log is hidden; with the log shown, the log edit
    // takes the extra height instead.
    for (const Case& c : cases) EXPECT_TRUE(PlaceControl(c.id, r, 30, 40, c.logShown) == c.expected) << c.id;
}

TEST(KeyManagementList, RowImagesFollowTheCheckState) {
    const struct Case {
        std::int32_t state;
        int phase, image;
    } cases[] = {{kKeyUnchecked, 0, 0}, {kKeyValid, 2, 1},    {kKeyInvalid, 1, 2}, {kKeyChecking, 0, 3},
                 {kKeyChecking, 1, 4},  {kKeyChecking, 2, 5}, {kKeyChecking, 4, 4}};
    // Unchecked, valid and invalid use images 0, 1 and 2 whatever the phase; a checking row cycles
    // through 3 to 5, and phase 4 shows the same image as phase 1.
    for (const Case& c : cases) EXPECT_EQ(KeyImageIndex(c.state, c.phase), c.image) << c.state << " " << c.phase;
}

TEST(KeyManagementLog, LinesAndThePane) {
    EXPECT_EQ(CheckLogLine(1, true, u"Granted", u"CN=Alice", u"00ff 11ee"),
              u"Certificate '1' is OK because 'Granted'. DN=[CN=Alice], ID=[00ff 11ee]");
    EXPECT_EQ(CheckLogLine(12, false, u"Not registered", u"CN=B", u""),
              u"Certificate '12' is INVALID because 'Not registered'. DN=[CN=B], ID=[]");
    std::vector<std::u16string> lines(11, u"x");
    lines[10] = u"last";
    // With 11 lines the index is right-aligned in two characters, followed by ": " and the line,
    // and each line ends in CR LF.
    const std::u16string pane = LogPaneText(lines);
    EXPECT_EQ(pane.substr(0, 10), u" 0: x\r\n 1:");
    EXPECT_EQ(pane.substr(pane.size() - 10), u"10: last\r\n");
    EXPECT_EQ(LogPaneText({}), u"");
}

// ---- The dialog ---------------------------------------------------------------------

using test::Person;

void press(ui::HWND dialog, int id) {
    // A disabled button fails here, which ends only press; otherwise this sends the dialog
    // WM_COMMAND with BN_CLICKED and the control's handle, as a real click does.
    ASSERT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(dialog, id))) << "control " << id << " is disabled";
    ui::SendMessageW(dialog, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), ui::BN_CLICKED),
                     reinterpret_cast<ui::LPARAM>(ui::GetDlgItem(dialog, id)));
}
std::function<bool(ui::HWND)> captioned(std::u16string caption) {
    // Used as a step's ready condition: the innermost modal window carries this caption.
    return [caption](ui::HWND d) { return ui::window_text(d) == caption; };
}
ui::RECT child_rect(ui::HWND dialog, int id) {
    ui::RECT r{};
    ui::GetWindowRect(ui::GetDlgItem(dialog, id), &r);
    // GetWindowRect gives screen coordinates, so both corners are converted to the dialog's client
    // area to compare with the layout values.
    ui::POINT a{r.left, r.top}, b{r.right, r.bottom};
    ui::ScreenToClient(dialog, &a);
    ui::ScreenToClient(dialog, &b);
    return {a.x, a.y, b.x, b.y};
}
int image_of(ui::HWND list, int row) {
    ui::LVITEMW item{};
    item.mask = ui::LVIF_IMAGE;
    item.iItem = row;
    // Preset to -1, so a failed LVM_GETITEMW reads as no image rather than as image 0.
    item.iImage = -1;
    ui::SendMessageW(list, ui::LVM_GETITEMW, 0, reinterpret_cast<ui::LPARAM>(&item));
    return item.iImage;
}
ui::RECT window_rect(ui::HWND w) {
    ui::RECT r{};
    ui::GetWindowRect(w, &r);
    return r;
}

com::Ptr<OpaqueKeyBlobEx> key_container(const fixtures::Bytes& der) {
    AttributeContainer container;
    // The KeyID holds the certificate description's text, so the blob names that certificate.
    container.Set(u"KeyID", describe(der).ToText());
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(container.Serialize().view()), S_OK);
    return blob;
}

constexpr const char16_t* kCaption = u"Certificate Management";

class KeyManagementTest : public fixtures::RealServer {
protected:
    void SetUp() override {
        RealServer::SetUp();
        ui::set_clock_mode(ui::ClockMode::Real);
        // Every test opens with the untrusted leaf as the default, so its row starts out marked.
        DefaultCertificate::Process().SetDefault(key_container(pki().untrusted).get());
        ui::set_driver(person_);
    }
    void TearDown() override {
        // The driver and password prompt are cleared before the server goes down, so nothing from
        // this test reaches the next one.
        ui::set_driver(nullptr);
        wincrypt::set_password_prompt({});
        RealServer::TearDown();
        // gtest streams the message only on failure, so front() is read only when a failure
        // exists.
        EXPECT_TRUE(person_->failures.empty()) << person_->failures.front();
    }
    ui::INT_PTR show() {
        KeyManagementDlg dialog(where());
        return dialog.DoModal(nullptr);
    }
    static ui::HWND list(ui::HWND d) { return ui::GetDlgItem(d, kList); }
    // Both keys listed and judged by the server.
    static bool settled(ui::HWND d) {
        // The caption is checked first, so a message box or other modal window is never taken for
        // the dialog.
        if (ui::window_text(d) != kCaption) return false;
        const auto rows = ui::list_view_rows(list(d));
        if (rows.size() != 2) return false;
        for (const auto& row : rows)
            if (row[3] != u"OK" && row[3].rfind(u"Invalid", 0) != 0) return false;
        return true;
    }
    static int row_named(ui::HWND d, std::u16string_view name) {
        const auto rows = ui::list_view_rows(list(d));
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i][1] == name) return static_cast<int>(i);
        return -1;
    }

    std::shared_ptr<Person> person_ = std::make_shared<Person>();
};

TEST_F(KeyManagementTest, ListsVerdictsAndLogAndSavesTheDefaultOnOkOnly) {
    for (const int ending : {ui::IDCANCEL, ui::IDOK}) {
        SCOPED_TRACE(ending == ui::IDOK ? "OK" : "Cancel");
        // Reset on each round, so the OK round starts from the same default; the registry check at
        // the end tells the two endings apart.
        DefaultCertificate::Process().SetDefault(key_container(pki().untrusted).get());
        struct Seen {
            std::vector<std::vector<std::u16string>> rows;
            std::vector<ui::ListViewColumn> columns;
            std::u16string server, log;
            // The starting values are the opposite of the expected ones, so a step that never runs
            // fails every check.
            bool untrustedMarkedFirst = false, validMarkedAfter = false, untrustedMarkedAfter = true;
            bool progressShown = true, logShown = true;
            int validImage = -1, untrustedImage = -1;
        } seen;
        person_->boxes.clear();
        person_->then("both keys judged", settled, [&](ui::HWND d) {
            seen.rows = ui::list_view_rows(list(d));
            seen.columns = ui::list_view_columns(list(d));
            seen.server = ui::window_text(ui::GetDlgItem(d, kServer));
            seen.log = ui::window_text(ui::GetDlgItem(d, kLog));
            seen.logShown = ui::IsWindowVisible(ui::GetDlgItem(d, kLog));
            seen.progressShown = ui::IsWindowVisible(ui::GetDlgItem(d, kProgress));
            seen.untrustedMarkedFirst = IsMarkedDefault(list(d), row_named(d, u"Untrusted"));
            seen.validImage = image_of(list(d), row_named(d, u"Alice Example"));
            seen.untrustedImage = image_of(list(d), row_named(d, u"Untrusted"));
            // With no row selected, Set Default shows the one message box checked below and marks
            // nothing.
            press(d, kSetDefault);  // nothing selected
            ui::select_list_row(list(d), row_named(d, u"Alice Example"));
            // Selecting the valid row and pressing again moves the mark from the untrusted row to
            // it.
            press(d, kSetDefault);
            seen.validMarkedAfter = IsMarkedDefault(list(d), row_named(d, u"Alice Example"));
            seen.untrustedMarkedAfter = IsMarkedDefault(list(d), row_named(d, u"Untrusted"));
            // Ending the dialog from inside the step makes DoModal return this same button.
            press(d, ending);
        });
        EXPECT_EQ(show(), ending);
        ASSERT_EQ(seen.rows.size(), 2u);
        ASSERT_EQ(seen.columns.size(), 4u);
        EXPECT_EQ(seen.columns[0].text, u"No.");
        EXPECT_EQ(seen.columns[0].width, 45);
        EXPECT_EQ(seen.columns[3].width, 245);
        // Row order is not fixed here, so the valid row is found by name; its number is its
        // position plus one.
        const int valid = seen.rows[0][1] == u"Alice Example" ? 0 : 1;
        EXPECT_EQ(seen.rows[valid][0], valid == 0 ? u"1" : u"2");
        EXPECT_EQ(seen.rows[valid][3], u"OK");
        EXPECT_EQ(seen.rows[1 - valid][3].rfind(u"Invalid (", 0), 0u) << sys::utf16_to_utf8(seen.rows[1 - valid][3]);
        // The server line shows the fixture's host and port.
        EXPECT_EQ(seen.server, u"Host = '127.0.0.1', port = " + sys::utf8_to_utf16(where().service));
        EXPECT_FALSE(seen.progressShown);
        EXPECT_FALSE(seen.logShown);
        // One line per finished check, in the order the checks finished.
        EXPECT_NE(seen.log.find(u" is OK because '"), std::u16string::npos) << sys::utf16_to_utf8(seen.log);
        EXPECT_NE(seen.log.find(u" is INVALID because '"), std::u16string::npos);
        EXPECT_NE(seen.log.find(u"ID=[" + KeyFingerprint(describe(pki().valid)) + u"]"), std::u16string::npos);
        // The pane numbers lines from 0, as LogPaneText does.
        EXPECT_EQ(seen.log.rfind(u" 0: Certificate '", 0), 0u);
        EXPECT_NE(seen.log.find(u"\r\n 1: Certificate '"), std::u16string::npos);
        EXPECT_EQ(seen.validImage, 1);
        EXPECT_EQ(seen.untrustedImage, 2);
        EXPECT_TRUE(seen.untrustedMarkedFirst);
        EXPECT_TRUE(seen.validMarkedAfter);
        EXPECT_FALSE(seen.untrustedMarkedAfter);
        EXPECT_EQ(person_->box_texts(),
                  std::vector<std::u16string>{u"You need to select a certificate before you can make it the default."});
        // Only OK saves the new default to the registry; after Cancel it still names the untrusted
        // leaf.
        EXPECT_EQ(DefaultCertificate::ReadFromRegistry(),
                  describe(ending == ui::IDOK ? pki().valid : pki().untrusted).ToText());
    }
}

TEST_F(KeyManagementTest, LogPaneChangesTheHeightAndResizingFollowsTheCurrentLayout) {
    struct Seen {
        ui::RECT opened, shown, hidden, grown, shrunk, shownAgain;
        std::u16string textShown, textHidden;
        ui::RECT list, ok, refresh, setDefault, logEdit, okShown;
    } s;
    person_->then("the dialog", settled, [&](ui::HWND d) {
        s.opened = window_rect(d);
        // The dialog grows downward only: its top and width stay, and its height goes from 480 to
        // 620.
        press(d, kShowLog);
        s.shown = window_rect(d);
        s.textShown = ui::window_text(ui::GetDlgItem(d, kShowLog));
        EXPECT_TRUE(ui::IsWindowVisible(ui::GetDlgItem(d, kLog)));
        press(d, kShowLog);
        s.hidden = window_rect(d);
        s.textHidden = ui::window_text(ui::GetDlgItem(d, kShowLog));
        ui::MoveWindow(d, s.opened.left, s.opened.top, 700, 400, 1);
        s.grown = window_rect(d);
        s.list = child_rect(d, kList);
        s.ok = child_rect(d, ui::IDOK);
        s.refresh = child_rect(d, kRefresh);
        s.setDefault = child_rect(d, kSetDefault);
        // This is smaller than the compact size; the checks below expect the window held at 600 by
        // 340.
        ui::MoveWindow(d, s.opened.left, s.opened.top, 300, 200, 1);
        s.shrunk = window_rect(d);
        press(d, kShowLog);
        s.shownAgain = window_rect(d);
        s.logEdit = child_rect(d, kLog);
        s.okShown = child_rect(d, ui::IDOK);
        press(d, ui::IDCANCEL);
    });
    show();
    auto height = [](const ui::RECT& r) { return r.bottom - r.top; };
    auto width = [](const ui::RECT& r) { return r.right - r.left; };
    EXPECT_EQ(width(s.opened), 600);
    EXPECT_EQ(height(s.opened), 480);
    EXPECT_EQ(height(s.shown), 620);  // taller by the log box
    EXPECT_EQ(s.shown.top, s.opened.top);
    EXPECT_EQ(width(s.shown), 600);
    EXPECT_EQ(s.textShown, u"Hide Log");
    EXPECT_TRUE(s.hidden == s.opened) << "back to its former height";
    EXPECT_EQ(s.textHidden, u"Show Log");
    // Compact layout (600 x 340): dx 100, dy 60.
    EXPECT_TRUE(s.list == (ui::RECT{12, 64, 588, 312}));
    EXPECT_TRUE(s.ok == (ui::RECT{512, 350, 592, 378}));
    EXPECT_TRUE(s.refresh == (ui::RECT{100, 350, 180, 378}));
    EXPECT_TRUE(s.setDefault == (ui::RECT{600, 64, 688, 90}));
    EXPECT_EQ(width(s.shrunk), 600) << "no smaller than the compact layout";
    EXPECT_EQ(height(s.shrunk), 340);
    // Log layout at its own size: everything as designed.
    EXPECT_EQ(height(s.shownAgain), 480);
    EXPECT_TRUE(s.logEdit == (ui::RECT{20, 316, 580, 422}));
    EXPECT_TRUE(s.okShown == (ui::RECT{412, 440, 492, 468}));
}

// A PFX of the listed valid certificate with its key, as a person brings one.
void write_pfx(const fs::path& path, const char* password) {
    X509* cert = fixtures::parse(pki().valid);
    // Packs the leaf's key and certificate with no extra CA certificates; the zero arguments leave
    // OpenSSL's default algorithms and counts.
    PKCS12* p12 = PKCS12_create(password, "Alice", pki().leaf_key, cert, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(p12, nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    ASSERT_GT(length, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
}

TEST_F(KeyManagementTest, ImportTakesAPfxThroughItsPasswordAndTheProtectionChoice) {
    write_pfx(root_ / "alice.p12", "pfx pass");
    // This file is not a PFX, so its import must be refused with a message box after the file
    // dialog and before any password prompt.
    std::ofstream(root_ / "damaged.pfx", std::ios::binary) << "0\x82 not a PFX at all";
    std::vector<std::u16string> prompts;
    ui::HWND dialog = nullptr;
    bool promptOwned = false;
    // Queues two steps, pressing Import on the listed dialog and typing the path into the file
    // dialog; steps run in the order queued, so the calls below make up the whole script.
    auto import = [&](const fs::path& file) {
        person_->then("the dialog", settled, [&](ui::HWND d) {
            dialog = d;
            press(d, kImport);
        });
        person_->then("the file dialog", captioned(u"Select Certificate for Import"), [file](ui::HWND d) {
            ui::type_text(ui::GetDlgItem(d, ui::kFileNameEdit), sys::utf8_to_utf16(file.string()));
            press(d, ui::IDOK);
        });
    };
    auto password = [&](const char16_t* typed, int button = ui::IDOK) {
        person_->then("the password dialog", captioned(u"Enter Private Key Password"), [&, typed, button](ui::HWND d) {
            // The prompt text is kept before typing, to show that a wrong password adds its own
            // line.
            prompts.push_back(ui::window_text(ui::GetDlgItem(d, 1032)));
            ui::type_text(ui::GetDlgItem(d, 1020), typed);
            press(d, button);
        });
    };
    auto protect = [&](const char16_t* level) {
        // Once the dialog has made the provider's prompt its own.
        auto adopted = [&](ui::HWND d) {
            return ui::window_text(d) == wincrypt::kProtectionCaption && ui::GetWindow(d, ui::GW_OWNER) == dialog;
        };
        person_->then("the protection prompt", adopted, [&, level](ui::HWND d) {
            // Set only when the prompt's owner is this dialog, as the ready condition requires.
            promptOwned = true;
            ui::type_text(ui::GetDlgItem(d, wincrypt::kProtectionLevelId), level);
            ui::type_text(ui::GetDlgItem(d, wincrypt::kPromptPasswordId), u"key pass");
            ui::type_text(ui::GetDlgItem(d, wincrypt::kProtectionConfirmId), u"key pass");
            press(d, ui::IDOK);
        });
    };
    import(root_ / "damaged.pfx");  // refused after the file dialog
    import(root_ / "alice.p12");
    // A wrong password brings the prompt back, and the step queued next answers it.
    password(u"wrong");
    password(u"pfx pass");
    protect(u"High");
    import(root_ / "alice.p12");  // again: the certificate in "My" is replaced
    password(u"pfx pass");
    protect(u"Medium");
    import(root_ / "alice.p12");
    password(u"", ui::IDCANCEL);  // ends the import without a word
    person_->then("the dialog", settled, [](ui::HWND d) { press(d, ui::IDCANCEL); });
    show();
    EXPECT_EQ(person_->box_texts(),
              std::vector<std::u16string>{u"File did not contain a certificate in a compatible format."});
    const std::u16string first = u"Enter the password used to protect the private key.";
    // Four prompts: two for the first import, with the wrong password's warning on the second,
    // then one for each later import; the damaged file reached none.
    EXPECT_EQ(prompts, (std::vector<std::u16string>{first, u"Wrong password.\n" + first, first, first}));
    EXPECT_TRUE(promptOwned);
    // The listed certificate now has its key in "My", kept as chosen last.
    const wincrypt::HCERTSTORE my = wincrypt::CertOpenSystemStoreW(0, u"My");
    ASSERT_NE(my, 0u);
    int withKey = 0, count = 0;
    wincrypt::KeyProtection protection{};
    // protection is written by each successful read, and only one certificate has a key, so it
    // ends up holding that key's level.
    for (wincrypt::PCCERT_CONTEXT c = nullptr; (c = wincrypt::CertEnumCertificatesInStore(my, c)) != nullptr;) {
        ++count;
        if (wincrypt::get_key_protection(c, &protection)) ++withKey;
    }
    wincrypt::CertCloseStore(my, 0);
    // There are still two certificates, so the second import replaced the first rather than adding
    // one, and the cancelled third changed nothing.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(withKey, 1);
    EXPECT_EQ(protection, wincrypt::KeyProtection::Medium);
}

class KeyManagementEmptyTest : public fixtures::UserStores {};

TEST_F(KeyManagementEmptyTest, SetDefaultWithNoCertificateSaysSo) {
    ui::set_clock_mode(ui::ClockMode::Real);
    auto person = std::make_shared<Person>();
    // The list is empty, so the caption alone marks the dialog as ready.
    person->then("the empty list", captioned(kCaption), [](ui::HWND d) {
        // Set Default with no certificates gives a different message from the no-selection one in
        // the test above.
        press(d, kSetDefault);
        press(d, ui::IDCANCEL);
    });
    ui::set_driver(person);
    KeyManagementDlg dialog(Network::ServerLocation{"127.0.0.1", "1"});
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
    ui::set_driver(nullptr);
    EXPECT_EQ(person->box_texts(),
              std::vector<std::u16string>{
                  u"You can't set a default certificate until you have at least one certificate available."});
    // This person is the test's own, so its failures are checked here rather than by
    // KeyManagementTest's TearDown.
    EXPECT_TRUE(person->failures.empty());
}

}  // namespace
}  // namespace Sigilant
