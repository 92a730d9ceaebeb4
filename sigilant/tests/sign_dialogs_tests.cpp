// The signing dialogs: the purposes file, the password dialog, the
// sign-document dialog against a real zrv-authd, and the signing dialog
// with keys of each protection level and the provider's own prompt window.
#include "sigilant/crypt_sign_dialog.h"
#include "sigilant/password_dialog.h"
#include "sigilant/purposes.h"
#include "sigilant/sign_document_dialog.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>

#include "framework/hxf.h"
#include "framework/modal_assist.h"
#include "platform/com/bstr.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/keystore.h"
#include "platform/crypto/password_prompt.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/attribute_container.h"
#include "sigilant/default_certificate.h"
#include "sigilant/key_blob.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "sigilant/tests/authd_fixture.h"
#include "sigilant/tests/dialog_person.h"

namespace Sigilant {
namespace {

using fixtures::describe;
using fixtures::pki;
namespace fs = std::filesystem;

// Opening in binary mode writes CR and LF bytes as given. The temporary stream is closed at the
// end of the statement, so the bytes are on disk before ReadPurposes runs.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// ---- The purposes file ---------------------------------------------------------

std::string lines(int count, const std::string& stem) {
    // Numbers lines from 1, so lines(3, "P") gives "P1\nP2\nP3\n", and the last kept entry shows
    // where the limit cut.
    std::string out;
    for (int i = 1; i <= count; ++i) out += stem + std::to_string(i) + "\n";
    return out;
}

TEST(Purposes, FileRules) {
    const std::string a99(99, 'a');
    // A 150-byte line whose first 100 bytes are all 'x', so a cut at 100 bytes leaves no 'y'.
    const std::string x150 = std::string(100, 'x') + std::string(50, 'y');
    const struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> expected;
        std::size_t count = 0;  // when the list is long: its size, and `expected` its first and last entries
    } cases[] = {
        {"empty line and three names, in file order",
         "Review\n\nAuthorship\nApproval\n",
         {u"Review", u"Authorship", u"Approval"}},
        {"a line of 150 bytes keeps its first 100",
         x150 + "\nNext\n",
         {sys::utf8_to_utf16(std::string(100, 'x')), u"Next"}},
        {"an empty file gives no purpose", "", {}},
        {"only empty lines give no purpose", "\n\r\n\n", {}},
        {"CRLF lines and no final line feed", "Review\r\nApproval", {u"Review", u"Approval"}},
        {"a byte-order mark is no part of the first purpose", "\xEF\xBB\xBFReview\n", {u"Review"}},
        {"UTF-8 text",
         "Pr\xC3\xBC"
         "fung\n",
         {u"Pr\u00FCfung"}},
        {"a character the cut splits is dropped", a99 + "\xC3\xA9z\n", {sys::utf8_to_utf16(a99)}},
        {"600 purpose lines give the first 500", lines(600, "P"), {u"P1", u"P500"}, 500},
        // Empty lines count one each: after ten of them, 495 purposes reach the limit.
        {"empty lines count towards the limit", std::string(10, '\n') + lines(600, "Q"), {u"Q1", u"Q495"}, 495},
    };
    // mkdtemp replaces the trailing X characters in place, and the array then holds the new
    // folder's name.
    char pattern[] = "/tmp/sigilant_purposes.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    // Passed with a trailing slash, in the same form the host's install folder takes in
    // SignDocumentTest.
    const std::u16string folderText = sys::utf8_to_utf16(folder.string() + "/");
    for (const Case& c : cases) {
        // Every case overwrites the same file, so nothing from an earlier case remains.
        write_file(folder / "SigPurposes.ini", c.bytes);
        const std::vector<std::u16string> got = ReadPurposes(folderText);
        // A count of zero means the whole list is compared. Otherwise only the size and the two
        // ends are checked.
        if (c.count == 0) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            ASSERT_EQ(got.size(), c.count) << c.name;
            EXPECT_EQ(got.front(), c.expected.front()) << c.name;
            EXPECT_EQ(got.back(), c.expected.back()) << c.name;
        }
    }
    fs::remove(folder / "SigPurposes.ini");
    // With the file gone, the built-in list comes back in its own order, which differs from the
    // order of the first case.
    EXPECT_EQ(ReadPurposes(folderText), (std::vector<std::u16string>{u"Authorship", u"Review", u"Approval"}))
        << "no file: the built-in purposes";
    fs::remove_all(folder);
}

// ---- A host and a person -------------------------------------------------------

// The host application as the dialogs see it: its folder, main window and help.
class FakeApplication final : public com::Object<IHXFApplication> {
public:
    // GetInstallFolder returns this folder; tests that read purposes set it with a trailing slash.
    std::u16string folder;
    // GetMainWindow returns this handle; only SigningTest sets it.
    ui::HWND mainWindow = nullptr;
    // Each ShowHelp call as a pair of help set and topic, in call order, so a test can count the
    // calls and check their arguments.
    std::vector<std::pair<std::u16string, std::u16string>> help;

    // Members the tested dialogs do not use return E_NOTIMPL.
    HRESULT GetVersion(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetModeWord(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMainWindow(void** window) override {
        *window = mainWindow;
        return S_OK;
    }
    HRESULT GetInstallFolder(BSTR* out) override {
        *out = com::Bstr(folder).detach();
        return S_OK;
    }
    HRESULT GetBoolSetting(const OLECHAR*, BOOL*) override { return E_NOTIMPL; }
    HRESULT ShowHelp(const OLECHAR* set, const OLECHAR* topic) override {
        help.emplace_back(set, topic);
        return S_OK;
    }
    HRESULT GetConfiguration(IHXFConfiguration**) override { return E_NOTIMPL; }
    HRESULT UpdateCommand(HostId, IHXFCommandEnabler*) override { return E_NOTIMPL; }
};

using test::Person;

// Builds the message a control sends: the id in the low word, the notification code in the high
// word, and the control's handle. It is sent, not posted, so the dialog has handled it before the
// call returns.
void command(ui::HWND dialog, int id, ui::WORD code = ui::BN_CLICKED) {
    ui::SendMessageW(dialog, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), code),
                     reinterpret_cast<ui::LPARAM>(ui::GetDlgItem(dialog, id)));
}

// As typing does: the text, then the change notification.
void type(ui::HWND dialog, int id, const std::u16string& text) {
    // Setting the text alone sends no notification. The dialog learns of the change only from the
    // EN_CHANGE that follows.
    ui::SetWindowTextW(ui::GetDlgItem(dialog, id), text.c_str());
    command(dialog, id, ui::EN_CHANGE);
}

bool enabled(ui::HWND dialog, int id) { return ui::IsWindowEnabled(ui::GetDlgItem(dialog, id)) != 0; }

// ---- The password dialog -------------------------------------------------------

class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dialogs reach help and the host through Hxf's application, so it is installed before
        // any dialog is built.
        app_ = com::make<FakeApplication>();
        Hxf::set_application(app_.get());
    }
    void TearDown() override {
        // Detaching the person and the application leaves nothing behind for the next test.
        ui::set_driver(nullptr);
        Hxf::set_application(nullptr);
    }
    com::Ptr<FakeApplication> app_;
};

TEST_F(PasswordDialogTest, OkGivesTheTypedPasswordAndCancelNone) {
    // One pass presses OK and one presses Cancel; both type the same text and ask for help once.
    for (const int button : {ui::IDOK, ui::IDCANCEL}) {
        auto person = std::make_shared<Person>();
        std::u16string caption, prompt, label;
        bool isPassword = false;
        // The text is longer than PasswordDlg::kMaxPassword, so OK must keep only its beginning.
        const std::u16string typed = std::u16string(2100, u'k');
        // A predicate that always returns true makes the person act on the first modal window,
        // which is this dialog.
        person->then(
            "the dialog", [](ui::HWND) { return true; },
            [&](ui::HWND d) {
                caption = ui::window_text(d);
                prompt = ui::window_text(ui::GetDlgItem(d, PasswordDlg::kPromptId));
                label = ui::window_text(ui::GetDlgItem(d, PasswordDlg::kLabelId));
                isPassword = ui::is_password_edit(ui::GetDlgItem(d, PasswordDlg::kPasswordId));
                command(d, PasswordDlg::kHelpId);
                type(d, PasswordDlg::kPasswordId, typed);
                command(d, button);
            });
        ui::set_driver(person);
        PasswordDlg dialog(u"PFX Password", u"Type the password of the file.", u"Password:", u"ZRV_PfxPassword");
        const ui::INT_PTR result = dialog.DoModal(nullptr);
        EXPECT_EQ(result, button);
        EXPECT_EQ(caption, u"PFX Password");
        EXPECT_EQ(prompt, u"Type the password of the file.");
        EXPECT_EQ(label, u"Password:");
        EXPECT_TRUE(isPassword);
        // Cancel leaves no password, even though text was typed.
        if (button == ui::IDOK)
            EXPECT_EQ(dialog.Password(), typed.substr(0, PasswordDlg::kMaxPassword)) << "at most 2048 characters";
        else
            EXPECT_TRUE(dialog.Password().empty());
        // One help request per pass, with the topic given to the constructor. The list is cleared
        // so the next pass counts from zero.
        ASSERT_EQ(app_->help.size(), 1u);
        EXPECT_EQ(app_->help.back(), (std::pair<std::u16string, std::u16string>{u"ZRVHelp", u"ZRV_PfxPassword"}));
        app_->help.clear();
    }
}

// ---- The sign-document dialog ------------------------------------------------------

com::Ptr<OpaqueKeyBlobEx> key_container(const fixtures::Bytes& der) {
    // The blob's text is a serialized attribute container whose KeyID holds the certificate
    // description's text. SetUp uses it to make this certificate the default.
    AttributeContainer container;
    container.Set(u"KeyID", describe(der).ToText());
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(container.Serialize().view()), S_OK);
    return blob;
}

constexpr const char16_t* kSignCaption = u"Sign Document - X509 MSC ";
// The store lists certificates by their SHA-1, which differs from run to
// run (the test keys are new each time): rows are found by their names.
int row_named(ui::HWND list, std::u16string_view name) {
    const auto rows = ui::list_view_rows(list);
    // Column 0 holds the name, and an empty row is skipped. A result of -1 means no row has that
    // name.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && rows[i][0] == name) return static_cast<int>(i);
    return -1;
}
// The names of the two listed certificates. The first is expected to be judged OK and the second
// invalid.
constexpr std::u16string_view kValidName = u"Alice Example", kUntrustedName = u"Untrusted";

class SignDocumentTest : public fixtures::RealServer {
protected:
    void SetUp() override {
        // The base fixture is set up first; everything below builds on it.
        RealServer::SetUp();
        // Real time lets the dialog's timers fire while the server judges the keys.
        ui::set_clock_mode(ui::ClockMode::Real);
        app_ = com::make<FakeApplication>();
        fs::create_directories(root_ / "host");
        // The purposes file in the host folder gives the dialog Review and Approval.
        write_file(root_ / "host" / "SigPurposes.ini", "Review\nApproval\n");
        app_->folder = sys::utf8_to_utf16((root_ / "host").string() + "/");
        Hxf::set_application(app_.get());
        // Makes the valid certificate the default, so the dialog first selects its row.
        DefaultCertificate::Process().SetDefault(key_container(pki().valid).get());
    }
    void TearDown() override {
        ui::set_driver(nullptr);
        Hxf::set_application(nullptr);
        RealServer::TearDown();
    }

    static ui::HWND list(ui::HWND d) { return ui::GetDlgItem(d, SignDocumentDlg::kListId); }
    static std::u16string validity(ui::HWND d, int row) {
        const auto rows = ui::list_view_rows(list(d));
        // Column 2 is the validity text. It is empty when the row is past the end.
        return row < static_cast<int>(rows.size()) ? rows[row][2] : u"";
    }
    // Both keys listed and judged by the server.
    static bool settled(ui::HWND d) {
        // Until the control is a list view, it has no rows to read.
        if (ui::class_name(list(d)) != ui::WC_LISTVIEWW) return false;
        const auto rows = ui::list_view_rows(list(d));
        if (rows.size() != 2) return false;
        for (const auto& row : rows)
            if (row[2] != u"OK" && row[2].rfind(u"Invalid", 0) != 0) return false;
        return true;
    }

    com::Ptr<FakeApplication> app_;
};

TEST_F(SignDocumentTest, DefaultRowFirstThenTheUsersChoiceAndOkOnlyForAConfirmedKeyWithNameAndPurpose) {
    auto person = std::make_shared<Person>();
    // Most flags start at the opposite of what the test expects, so a step that never ran fails
    // the checks below.
    struct Seen {
        std::vector<std::vector<std::u16string>> rows;
        std::vector<ui::ListViewColumn> columns;
        int selected = -1;
        std::u16string login;
        std::vector<std::u16string> purposes;
        bool okAtFirst = true, okWithNameOnly = true, okWithBoth = false, okOnInvalidRow = true, progressShown = true;
        int selectedAfterRefresh = -1;
        bool okAfterRefresh = true, okOnValidRowAgain = false;
        std::u16string validAfterRefresh;
        int valid = -1, untrusted = -1, untrustedAfterRefresh = -1;
    } seen;
    // The first step records the dialog as it first settles, then enables OK step by step. It
    // moves to the untrusted row, which must disable OK again, and refreshes.
    person->then("both keys judged", settled, [&](ui::HWND d) {
        seen.rows = ui::list_view_rows(list(d));
        seen.columns = ui::list_view_columns(list(d));
        seen.selected = ui::list_view_selection(list(d));
        seen.login = ui::window_text(ui::GetDlgItem(d, SignDocumentDlg::kUserNameId));
        seen.purposes = ui::combo_box_items(ui::GetDlgItem(d, SignDocumentDlg::kPurposeId));
        seen.progressShown = ui::IsWindowVisible(ui::GetDlgItem(d, SignDocumentDlg::kProgressId));
        seen.okAtFirst = enabled(d, ui::IDOK);
        type(d, SignDocumentDlg::kFullNameId, u"Ann Example");
        seen.okWithNameOnly = enabled(d, ui::IDOK);
        type(d, SignDocumentDlg::kPurposeId, u"Approval");
        seen.okWithBoth = enabled(d, ui::IDOK);
        seen.valid = row_named(list(d), kValidName);
        seen.untrusted = row_named(list(d), kUntrustedName);
        ui::select_list_row(list(d), seen.untrusted);
        seen.okOnInvalidRow = enabled(d, ui::IDOK);
        // The refresh makes the server judge both keys again, which the next step waits for.
        command(d, SignDocumentDlg::kRefreshId);
    });
    // After the refresh, the selection must still be the row the user chose, not the default.
    // Going back to the valid row makes OK usable again before help and OK.
    person->then("both keys judged again", settled, [&](ui::HWND d) {
        seen.validAfterRefresh = validity(d, row_named(list(d), kValidName));
        seen.untrustedAfterRefresh = row_named(list(d), kUntrustedName);
        seen.selectedAfterRefresh = ui::list_view_selection(list(d));
        seen.okAfterRefresh = enabled(d, ui::IDOK);
        ui::select_list_row(list(d), row_named(list(d), kValidName));
        seen.okOnValidRowAgain = enabled(d, ui::IDOK);
        command(d, SignDocumentDlg::kHelpId);
        command(d, ui::IDOK);
    });
    ui::set_driver(person);
    // The login is the dialog's first argument and is shown unchanged. No third argument is given
    // here.
    SignDocumentDlg dialog(u"LAB\\ann", u"/data/run 7.sigcht", std::nullopt, where());
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDOK);
    // gtest builds the streamed message only when the check fails, so front() is read only when
    // there is at least one failure.
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();

    ASSERT_EQ(seen.rows.size(), 2u);
    ASSERT_GE(seen.valid, 0);
    ASSERT_GE(seen.untrusted, 0);
    EXPECT_EQ(seen.rows[seen.valid], (std::vector<std::u16string>{u"Alice Example", u"alice@example.org", u"OK"}));
    EXPECT_EQ(seen.rows[seen.untrusted][2], u"Invalid (Certificate doesn't have a trusted root.)");
    ASSERT_EQ(seen.columns.size(), 3u);
    EXPECT_EQ(seen.columns[0].text, u"Name");
    // Widths of the second and third columns as the dialog sets them.
    EXPECT_EQ(seen.columns[1].width, 150);
    EXPECT_EQ(seen.columns[2].width, 240);
    EXPECT_EQ(seen.selected, seen.valid) << "the default certificate comes up selected";
    EXPECT_EQ(seen.login, u"LAB\\ann");
    EXPECT_EQ(seen.purposes, (std::vector<std::u16string>{u"Review", u"Approval"}));
    EXPECT_FALSE(seen.progressShown) << "hidden after the last key";
    EXPECT_FALSE(seen.okAtFirst) << "no full name, no purpose";
    EXPECT_FALSE(seen.okWithNameOnly) << "no purpose";
    EXPECT_TRUE(seen.okWithBoth);
    EXPECT_FALSE(seen.okOnInvalidRow) << "the server's confirmation is needed";
    EXPECT_EQ(seen.validAfterRefresh, u"OK");
    EXPECT_EQ(seen.selectedAfterRefresh, seen.untrustedAfterRefresh) << "the user's selection wins over the default";
    EXPECT_FALSE(seen.okAfterRefresh);
    EXPECT_TRUE(seen.okOnValidRowAgain);
    EXPECT_EQ(dialog.FullName(), u"Ann Example");
    EXPECT_EQ(dialog.Purpose(), u"Approval");
    // The chosen certificate is described from the same DER as the valid key the default points
    // to.
    EXPECT_EQ(dialog.Certificate(), describe(pki().valid));
    EXPECT_TRUE(person->boxes.empty());
    ASSERT_EQ(app_->help.size(), 1u);
    EXPECT_EQ(app_->help[0], (std::pair<std::u16string, std::u16string>{u"ZRVHelp", u"ZRV_SignDocDlg"}));
}

TEST_F(SignDocumentTest, OkWithoutASelectedRowSaysSoAndStays) {
    auto person = std::make_shared<Person>();
    bool stayed = false;
    std::size_t boxesAfterOk = 0;
    person->then("both keys judged", settled, [&](ui::HWND d) {
        type(d, SignDocumentDlg::kFullNameId, u"Ann Example");
        type(d, SignDocumentDlg::kPurposeId, u"Review");
        // State zero under the LVIS_SELECTED mask, sent with item -1, clears the selection of
        // every row.
        ui::LVITEMW none{};
        none.stateMask = ui::LVIS_SELECTED;
        ui::SendMessageW(list(d), ui::LVM_SETITEMSTATE, static_cast<ui::WPARAM>(-1),
                         reinterpret_cast<ui::LPARAM>(&none));
        command(d, ui::IDOK);  // Enter, whether the button is enabled or not
        // The count is taken before Cancel, so it shows the box that OK raised.
        boxesAfterOk = person->boxes.size();
        // Still visible after OK means OK did not end the dialog.
        stayed = ui::IsWindowVisible(d) != 0;
        command(d, ui::IDCANCEL);
    });
    ui::set_driver(person);
    SignDocumentDlg dialog(u"LAB\\ann", u"/data/run 7.sigcht", u"Sign run 7", where());
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();
    EXPECT_TRUE(stayed);
    ASSERT_EQ(boxesAfterOk, 1u);
    EXPECT_EQ(person->boxes[0].caption, u"Signature");
    EXPECT_EQ(person->boxes[0].text, u"Must select a certificate to continue");
    EXPECT_EQ(person->boxes[0].style & ui::MB_ICONMASK, ui::MB_ICONERROR);
    // Cancelled with no row selected leaves an empty description, and WhyNoOk gives the reason.
    EXPECT_EQ(dialog.Certificate(), CertificateDescription{});
    EXPECT_EQ(dialog.WhyNoOk(), u"no certificate was chosen");
}

// Cancelled while OK could not be taken: the dialog keeps why, in the row's words.
TEST_F(SignDocumentTest, CancelledOnAnInvalidRowKeepsTheRowsText) {
    auto person = std::make_shared<Person>();
    person->then("both keys judged", settled, [&](ui::HWND d) {
        type(d, SignDocumentDlg::kFullNameId, u"Ann Example");
        type(d, SignDocumentDlg::kPurposeId, u"Review");
        ui::select_list_row(list(d), row_named(list(d), kUntrustedName));
        command(d, ui::IDCANCEL);
    });
    ui::set_driver(person);
    SignDocumentDlg dialog(u"LAB\\ann", u"/data/run 7.sigcht", std::nullopt, where());
    EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();
    // The reason quotes the selected row's validity text after a fixed opening.
    EXPECT_EQ(dialog.WhyNoOk(), u"the chosen certificate is Invalid (Certificate doesn't have a trusted root.)");
}

// A bracket in the full name or the login could make a request line speak
// for another field: OK refuses it with a box that says why, even on a row
// the server confirmed.
TEST_F(SignDocumentTest, OkRefusesANameOrLoginWithBrackets) {
    struct Case {
        std::u16string login, name;
    };
    // One case puts a bracket in the full name, the other in the login, each with a valid name or
    // login otherwise.
    for (const Case& c : {Case{u"LAB\\ann", u"Ann [Example]"}, Case{u"LAB\\a]nn", u"Ann Example"}}) {
        auto person = std::make_shared<Person>();
        bool stayed = false;
        person->then("both keys judged", settled, [&](ui::HWND d) {
            // The confirmed row is chosen on purpose, so the refusal cannot come from the
            // certificate.
            ui::select_list_row(list(d), row_named(list(d), kValidName));
            type(d, SignDocumentDlg::kFullNameId, c.name);
            type(d, SignDocumentDlg::kPurposeId, u"Review");
            command(d, ui::IDOK);
            stayed = ui::IsWindowVisible(d) != 0;
            command(d, ui::IDCANCEL);
        });
        ui::set_driver(person);
        SignDocumentDlg dialog(c.login, u"/data/run 7.sigcht", std::nullopt, where());
        EXPECT_EQ(dialog.DoModal(nullptr), ui::IDCANCEL);
        EXPECT_TRUE(person->failures.empty()) << person->failures.front();
        EXPECT_TRUE(stayed);
        ASSERT_EQ(person->boxes.size(), 1u);
        // A prefix test: the box must begin with this text and may go on after it.
        EXPECT_EQ(person->boxes[0].text.rfind(u"The full name and the login cannot contain \"[\" or \"]\"", 0), 0u);
    }
}

// ---- The signing dialog ----------------------------------------------------------------

constexpr const char* kKeyPassword = "key pass";

class SigningTest : public fixtures::UserStores {
protected:
    void SetUp() override {
        UserStores::SetUp();
        // Puts the certificate hierarchy and the valid certificate in place before any key is
        // saved against it.
        install_hierarchy();
        install(u"My", {pki().valid});
        wincrypt::set_password_prompt({});  // the provider's own window
        ui::set_clock_mode(ui::ClockMode::Real);
        // The host's main window, which GetMainWindow returns and which must be disabled while the
        // prompt is up.
        main_ = ui::CreateWindowExW(0, u"PlotaraFrame", u"Plotara", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, nullptr);
        // A window of the host that nobody owns, such as a floating view.
        floating_ = ui::CreateWindowExW(0, u"PlotaraView", u"Audit Log", ui::WS_POPUP | ui::WS_VISIBLE, nullptr);
        app_ = com::make<FakeApplication>();
        app_->mainWindow = main_;
        Hxf::set_application(app_.get());
    }
    void TearDown() override {
        ui::set_driver(nullptr);
        Hxf::set_application(nullptr);
        ui::DestroyWindow(floating_);
        ui::DestroyWindow(main_);
        UserStores::TearDown();
    }

    // Takes the first certificate in the My store, the one SetUp installed. The store is closed at
    // once, and callers wrap the context in fixtures::Ctx.
    static wincrypt::PCCERT_CONTEXT certificate() {
        using namespace wincrypt;
        const HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
        CertCloseStore(store, 0);
        return cert;
    }
    // Saves the leaf key for that certificate at the given level with the shared password. High,
    // Medium and Low each lead to a different path in the tests below.
    void protect(wincrypt::KeyProtection protection) {
        const fixtures::Ctx cert(certificate());
        ASSERT_TRUE(wincrypt::save_private_key(cert.get(), wincrypt::RsaKey::share(pki().leaf_key), protection,
                                               sys::utf8_to_utf16(kKeyPassword).c_str()));
    }
    // Signs a 36-byte value through the dialog, as signing a document does.
    bool sign(std::vector<std::uint8_t>& signature) {
        using namespace wincrypt;
        const fixtures::Ctx cert(certificate());
        HCRYPTPROV prov = 0;
        EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &prov, nullptr, nullptr));
        HCRYPTHASH hash = 0;
        // An SSL3 SHAMD5 hash has a 36-byte value, 16 from MD5 and 20 from SHA-1. HP_HASHVAL sets
        // that value directly, so no data is hashed.
        EXPECT_TRUE(CryptCreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &hash));
        EXPECT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value_.data(), 0));
        // The dialog does the signing while the provider's prompt runs above it.
        const bool signed_ = CryptSignDialog(hash, signature);
        CryptDestroyHash(hash);
        CryptReleaseContext(prov, 0);
        return signed_;
    }
    bool verifies(const std::vector<std::uint8_t>& signature) const {
        std::vector<std::uint8_t> bigEndian(signature.rbegin(), signature.rend());  // CryptoAPI's order is reversed
        X509* x = fixtures::parse(pki().valid);
        EVP_PKEY* pub = X509_get_pubkey(x);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
        // No digest is set on the context, so PKCS#1 v1.5 padding is checked against the 36 raw
        // bytes with no algorithm identifier.
        const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_verify(ctx, bigEndian.data(), bigEndian.size(), value_.data(), value_.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pub);
        X509_free(x);
        return ok;
    }

    // What the person saw in the prompt once it was relabelled.
    struct Prompt {
        std::u16string caption, text, label;
        // These defaults are the opposite of what the password test expects, so a prompt that was
        // never looked at fails.
        bool okEnabled = false, rememberVisible = true, rememberChecked = true;
        ui::HWND owner = nullptr;
        ui::RECT textRect{}, labelRect{};
        ui::LONG_PTR labelStyle = 0;
        bool mainEnabled = true, floatingEnabled = true;
        ui::HWND floatingOwner = nullptr;
        ui::HWND signingDialog = nullptr;
        // Set by the test after look, not by look itself.
        bool signingDialogStayed = false;
    };
    Prompt look(ui::HWND prompt) const {
        Prompt p;
        p.caption = ui::window_text(prompt);
        p.text = ui::window_text(ui::GetDlgItem(prompt, wincrypt::kPromptTextId));
        p.label = ui::window_text(ui::GetDlgItem(prompt, wincrypt::kPromptLabelId));
        p.okEnabled = enabled(prompt, ui::IDOK);
        p.rememberVisible = ui::IsWindowVisible(ui::GetDlgItem(prompt, wincrypt::kPromptRememberId));
        p.rememberChecked = ui::IsDlgButtonChecked(prompt, wincrypt::kPromptRememberId) == ui::BST_CHECKED;
        p.owner = ui::GetWindow(prompt, ui::GW_OWNER);
        ui::GetWindowRect(ui::GetDlgItem(prompt, wincrypt::kPromptTextId), &p.textRect);
        ui::GetWindowRect(ui::GetDlgItem(prompt, wincrypt::kPromptLabelId), &p.labelRect);
        p.labelStyle = ui::GetWindowLongPtrW(ui::GetDlgItem(prompt, wincrypt::kPromptLabelId), ui::GWL_STYLE);
        p.mainEnabled = ui::IsWindowEnabled(main_);
        p.floatingEnabled = ui::IsWindowEnabled(floating_);
        p.floatingOwner = ui::GetWindow(floating_, ui::GW_OWNER);
        // The handle is kept so a test can later check with IsWindow that the dialog has gone.
        p.signingDialog = ui::FindWindowW(ui::DIALOG_CLASSW, u"Signing ZRV Document");
        return p;
    }
    // The prompt, once the watcher has had it relabelled with `caption`.
    static Person::Ready prompt_titled(const char16_t* caption) {
        return [caption](ui::HWND modal) {
            // The remember box marks the provider's prompt. The caption, the hidden box and an
            // owner together show that relabelling has finished, so the step never acts on the
            // untouched prompt.
            return ui::GetDlgItem(modal, wincrypt::kPromptRememberId) && ui::window_text(modal) == caption &&
                   !ui::IsWindowVisible(ui::GetDlgItem(modal, wincrypt::kPromptRememberId)) &&
                   ui::GetWindow(modal, ui::GW_OWNER) != nullptr;
        };
    }
    // Escape, Enter and closing, sent to the signing dialog mid-signing.
    static bool try_to_close_signing_dialog() {
        const ui::HWND signing = ui::FindWindowW(ui::DIALOG_CLASSW, u"Signing ZRV Document");
        if (!signing) return false;
        command(signing, ui::IDCANCEL);
        command(signing, ui::IDOK);
        ui::SendMessageW(signing, ui::WM_CLOSE, 0, 0);
        // Reports whether the dialog still exists after all three. With no signing dialog found,
        // it reports false.
        return ui::IsWindow(signing) != 0;
    }

    // Fixed bytes 3, 10, 17 and so on, so sign and verifies use the same 36-byte value.
    std::array<std::uint8_t, 36> value_ = [] {
        std::array<std::uint8_t, 36> v{};
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return v;
    }();
    ui::HWND main_ = nullptr, floating_ = nullptr;
    com::Ptr<FakeApplication> app_;
};

TEST_F(SigningTest, PasswordKeyPromptIsRelabelledAndTheTypedPasswordSigns) {
    protect(wincrypt::KeyProtection::High);
    auto person = std::make_shared<Person>();
    Prompt seen;
    person->then("the relabelled prompt", prompt_titled(u"Morvane ZRV - Signing With Private Certificate"),
                 [&](ui::HWND prompt) {
                     seen = look(prompt);
                     seen.signingDialogStayed = try_to_close_signing_dialog();
                     // The password typed matches kKeyPassword, the one protect saved the key
                     // with.
                     ui::SetWindowTextW(ui::GetDlgItem(prompt, wincrypt::kPromptPasswordId), u"key pass");
                     command(prompt, ui::IDOK);
                 });
    ui::set_driver(person);
    std::vector<std::uint8_t> signature;
    EXPECT_TRUE(sign(signature));
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();
    // No step is left waiting, so the prompt appeared and was answered.
    EXPECT_EQ(person->pending(), 0u);
    EXPECT_TRUE(verifies(signature)) << "made with the certificate's key";
    EXPECT_TRUE(person->boxes.empty());

    EXPECT_EQ(seen.text,
              u"To authorize the computer to sign this document using your private certificate, you must "
              u"enter your password below, and then click OK.");
    EXPECT_EQ(seen.label, u"Certificate password:");
    EXPECT_TRUE(seen.okEnabled);
    EXPECT_FALSE(seen.rememberVisible);
    EXPECT_FALSE(seen.rememberChecked);
    ASSERT_NE(seen.signingDialog, nullptr);
    EXPECT_FALSE(ui::IsWindow(seen.signingDialog)) << "ended with the signing";
    // While the prompt is up, the signing dialog owns both the prompt and the floating view, and
    // the host windows are disabled.
    EXPECT_EQ(seen.owner, seen.signingDialog) << "the prompt is owned by the signing dialog";
    EXPECT_FALSE(seen.mainEnabled) << "nothing but the prompt can be used";
    EXPECT_FALSE(seen.floatingEnabled);
    EXPECT_EQ(seen.floatingOwner, seen.signingDialog);
    EXPECT_TRUE(seen.signingDialogStayed) << "Escape, Enter and closing do not end it";
    // Afterwards the host is as it was.
    EXPECT_TRUE(ui::IsWindowEnabled(main_));
    EXPECT_TRUE(ui::IsWindowEnabled(floating_));
    EXPECT_EQ(ui::GetWindow(floating_, ui::GW_OWNER), nullptr);
    // No modal helper is left behind after the signing ends.
    EXPECT_EQ(Hxf::ModalAssist::innermost(), nullptr);
}

// Each prompt after a wrong password says so; the third wrong one ends the
// signing without a signature.
TEST_F(SigningTest, PromptAfterAWrongPasswordSaysItWasWrong) {
    protect(wincrypt::KeyProtection::High);
    const std::u16string asked =
        u"To authorize the computer to sign this document using your private certificate, you must enter your "
        u"password below, and then click OK.";
    const struct {
        std::vector<const char16_t*> typed;
        bool signs;
    } cases[] = {{{u"wrong one", u"key pass"}, true}, {{u"wrong one", u"wrong two", u"wrong three"}, false}};
    for (const auto& c : cases) {
        auto person = std::make_shared<Person>();
        std::vector<std::u16string> texts;
        // One step per password, taken in order, one for each prompt that appears.
        for (const char16_t* typed : c.typed)
            person->then("the relabelled prompt", prompt_titled(u"Morvane ZRV - Signing With Private Certificate"),
                         [&texts, typed](ui::HWND prompt) {
                             texts.push_back(ui::window_text(ui::GetDlgItem(prompt, wincrypt::kPromptTextId)));
                             ui::SetWindowTextW(ui::GetDlgItem(prompt, wincrypt::kPromptPasswordId), typed);
                             command(prompt, ui::IDOK);
                         });
        ui::set_driver(person);
        std::vector<std::uint8_t> signature;
        EXPECT_EQ(sign(signature), c.signs);
        EXPECT_TRUE(person->failures.empty()) << person->failures.front();
        std::vector<std::u16string> expected{asked};
        // The first prompt has the plain text, and every later one starts with the wrong-password
        // line. Three passwords give [asked, wrong + asked, wrong + asked].
        expected.resize(c.typed.size(), u"Wrong password.\n" + asked);
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(SigningTest, KeyWithoutPasswordShowsTheWarningAndCancellingMakesNoSignature) {
    protect(wincrypt::KeyProtection::Medium);
    // The provider's own layout of this prompt, to compare with.
    Prompt before;
    {
        // Shows the provider's prompt directly, without relabelling, and cancels it to measure its
        // original layout.
        auto measurer = std::make_shared<Person>();
        measurer->then(
            "the provider's prompt",
            [](ui::HWND m) { return ui::GetDlgItem(m, wincrypt::kPromptRememberId) != nullptr; },
            [&](ui::HWND prompt) {
                before = look(prompt);
                command(prompt, ui::IDCANCEL);
            });
        ui::set_driver(measurer);
        const fixtures::Ctx cert(certificate());
        wincrypt::PasswordRequest request{cert.get(), false, false};
        std::u16string none;
        EXPECT_FALSE(wincrypt::show_password_prompt(request, none));
        // Nothing is pending, so the measurement above was taken.
        ASSERT_EQ(measurer->pending(), 0u);
    }
    auto person = std::make_shared<Person>();
    Prompt seen;
    // The Medium warning uses a caption with lower-case words, unlike the High prompt's caption.
    person->then("the relabelled prompt", prompt_titled(u"Morvane ZRV - Signing with private certificate"),
                 [&](ui::HWND prompt) {
                     seen = look(prompt);
                     seen.signingDialogStayed = try_to_close_signing_dialog();
                     command(prompt, ui::IDCANCEL);
                 });
    ui::set_driver(person);
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(sign(signature));
    EXPECT_TRUE(person->failures.empty()) << person->failures.front();
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(person->boxes.empty()) << "the prompt was seen: no insufficient-security box";

    EXPECT_FALSE(seen.okEnabled);
    EXPECT_EQ(seen.text,
              u"This document is unable to be signed because the selected certificate is installed with "
              u"Medium security.\n\nPlease click Cancel and reinstall the certificate with the Security "
              u"level set to High as described in the ZRV User Guide. You will then be able to sign this "
              u"document with the certificate.");
    EXPECT_EQ(seen.label, u"WARNING: Certificate installed with insufficient security!");
    EXPECT_FALSE(seen.rememberVisible);
    EXPECT_TRUE(seen.signingDialogStayed);
    const int labelHeight = before.labelRect.bottom - before.labelRect.top;
    // The text grows by the old label's height less 6. A 20-unit label would make the text 14
    // taller.
    EXPECT_EQ(seen.textRect.bottom - seen.textRect.top, before.textRect.bottom - before.textRect.top + labelHeight - 6);
    EXPECT_GT(seen.labelRect.right, before.labelRect.right) << "widened";
    // The label becomes multi-line and stops scrolling sideways, so the long warning wraps.
    EXPECT_NE(seen.labelStyle & ui::ES_MULTILINE, 0);
    EXPECT_EQ(seen.labelStyle & ui::ES_AUTOHSCROLL, 0);
}

TEST_F(SigningTest, KeyInstalledWithoutProtectionIsRefusedWithoutAPrompt) {
    protect(wincrypt::KeyProtection::Low);
    auto person = std::make_shared<Person>();
    // This step must never run; it stays pending and proves that no prompt was shown.
    person->then(
        "a prompt, which must not come",
        [](ui::HWND modal) { return ui::GetDlgItem(modal, wincrypt::kPromptRememberId) != nullptr; },
        [](ui::HWND prompt) { command(prompt, ui::IDOK); });
    ui::set_driver(person);
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(sign(signature));
    EXPECT_TRUE(signature.empty());
    EXPECT_EQ(person->pending(), 1u) << "no prompt was shown";
    ASSERT_EQ(person->boxes.size(), 1u);
    EXPECT_EQ(person->boxes[0].caption, u"Morvane ZRV - Signing with private certificate");
    EXPECT_EQ(person->boxes[0].text,
              u"This document is unable to be signed because the selected certificate is installed with insufficient "
              u"security.\n\nPlease reinstall the certificate with the Security level set to High as described in "
              u"the ZRV User Guide. You will then be able to sign this document with the certificate.");
    EXPECT_EQ(person->boxes[0].style & ui::MB_ICONMASK, ui::MB_ICONERROR);
    // The refusal is a task-modal error box with the same caption as the Medium prompt.
    EXPECT_EQ(person->boxes[0].style & ui::MB_MODEMASK, ui::MB_TASKMODAL);
    // With no prompt, the main window is left enabled.
    EXPECT_TRUE(ui::IsWindowEnabled(main_));
}

// The framework's modal helper as the signing dialog's timer uses it.
TEST(ModalAssistNesting, InnermostAndDisablingAgain) {
    // One top-level window starts enabled and one disabled.
    const ui::HWND a = ui::CreateWindowExW(0, u"TestFrame", u"a", ui::WS_VISIBLE, nullptr);
    const ui::HWND b = ui::CreateWindowExW(0, u"TestFrame", u"b", ui::WS_VISIBLE | ui::WS_DISABLED, nullptr);
    EXPECT_EQ(Hxf::ModalAssist::innermost(), nullptr);
    {
        const Hxf::ModalAssist outer;
        // The outer helper records only the window it disabled, the one that was enabled.
        EXPECT_EQ(outer.recorded_enabled(), std::vector<ui::HWND>{a});
        {
            // Nested inside the outer helper, so it becomes the innermost one and finds nothing
            // left to disable.
            const Hxf::ModalAssist inner;
            EXPECT_EQ(Hxf::ModalAssist::innermost(), &inner);
            EXPECT_TRUE(inner.recorded_enabled().empty()) << "everything was disabled already";
        }
        EXPECT_EQ(Hxf::ModalAssist::innermost(), &outer);
        ui::EnableWindow(a, 1);  // as the provider's prompt may
        // disable_again turns off the recorded window that was enabled in the meantime.
        outer.disable_again();
        EXPECT_FALSE(ui::IsWindowEnabled(a));
        EXPECT_FALSE(ui::IsWindowEnabled(b));
    }
    EXPECT_EQ(Hxf::ModalAssist::innermost(), nullptr);
    // Leaving the outer helper re-enables only what it recorded, so the window that started
    // disabled stays disabled.
    EXPECT_TRUE(ui::IsWindowEnabled(a));
    EXPECT_FALSE(ui::IsWindowEnabled(b));
    ui::DestroyWindow(a);
    ui::DestroyWindow(b);
}

}  // namespace
}  // namespace Sigilant
