// The certificate manager as a person meets it: the three stores listed,
// a certificate's details viewed, one removed (after a Yes, not after a No),
// and the call refused with a bad argument; plus the provider's protection
// prompt of a PFX import with its password rules.
#include "platform/crypto/cert_manager.h"

#include <deque>
#include <functional>

#include "platform/crypto/password_prompt.h"
#include "platform/crypto/protection_prompt.h"
#include "platform/crypto/tests/keys_fixture.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/driver.h"
#include "platform/ui/edit.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"

using namespace wincrypt;
using namespace keytest;

namespace {

// A person who does the given steps, one each time the dialog waits, and
// answers boxes from a queue (recording them); with no step left the dialog
// is closed.
class Person : public ui::Driver {
public:
    using Step = std::function<void(ui::HWND dialog)>;
    // Run front to back, one for each time a modal dialog waits; when none is left, the next wait
    // closes the dialog with IDCANCEL, which is how every test here ends show().
    std::deque<Step> steps;
    // Return values for message boxes, consumed in the order the boxes appear; a box shown after
    // the queue is empty gets 0.
    std::deque<int> answers;
    // Every box shown, in order, including those for which no answer was queued; the tests read
    // captions and texts from here.
    std::vector<ui::MessageBoxInfo> boxes;

    // Records the box before looking at the queue, so boxes that were not answered still count in
    // the tests' size checks.
    int answer(const ui::MessageBoxInfo& box) override {
        boxes.push_back(box);
        if (answers.empty()) return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    // With no modal dialog waiting there is nothing to do, so it reports false; otherwise it
    // reports true after running a step or closing the dialog.
    bool idle(ui::HWND modal) override {
        if (!modal) return false;
        if (steps.empty()) {
            ui::EndDialog(modal, ui::IDCANCEL);
            return true;
        }
        // The step is taken off the queue before it runs, so any wait the step itself causes (a
        // box or a nested dialog) is served by the next step, not by this one again.
        Step step = std::move(steps.front());
        steps.pop_front();
        step(modal);
        return true;
    }
};

// The assertion returns early on a disabled button, so no click is sent; the test fails there
// instead of silently sending a click the dialog would ignore.
void press(ui::HWND dialog, int id) {
    ASSERT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(dialog, id))) << "button " << id << " is disabled";
    ui::SendMessageW(dialog, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), ui::BN_CLICKED), 0);
}

class CertManagerTest : public KeysTest {
protected:
    // The signer, the root in "CA" and the trusted root are set up before the person is installed,
    // so the setup commands never meet the scripted driver.
    void SetUp() override {
        KeysTest::SetUp();
        // The signer with its key into "My", the root (in the PFX) into "CA",
        // and the root trusted into "Root".
        ASSERT_EQ(import("high").code, 0);
        // The command's output is printed only when the exit code is not 0.
        const Ran trusted = keys("trust " + shell(dir_ / "ca.pem"));
        ASSERT_EQ(trusted.code, 0) << trusted.out;
        ui::set_driver(person_);
    }
    void TearDown() override {
        // The driver is removed before the base teardown, so later work does not reach this test's
        // person.
        ui::set_driver(nullptr);
        KeysTest::TearDown();
    }
    // Every field except the size is zero or null; the bad-argument test shows that a wrong size
    // or a nonzero third field is refused.
    BOOL show() {
        CRYPTUI_CERT_MGR_STRUCT info{sizeof info, nullptr, 0, nullptr, nullptr};
        return CryptUIDlgCertMgr(&info);
    }
    // Selects a store by typing its entry's text into the store list; indexes 0, 1 and 2 hold the
    // signer, the root and the trusted root, as the cases below expect.
    static void choose_store(ui::HWND dialog, int index) {
        ui::type_text(ui::GetDlgItem(dialog, kCertStoreListId), kCertManagerStores[index].text);
    }
    // One entry per row of the certificate list, each the texts of its columns.
    static std::vector<std::vector<std::u16string>> rows(ui::HWND dialog) {
        return ui::list_view_rows(ui::GetDlgItem(dialog, kCertListId));
    }

    // Shared, because the same object is both the UI driver and the place where the tests queue
    // steps and read boxes.
    std::shared_ptr<Person> person_ = std::make_shared<Person>();
};

TEST_F(CertManagerTest, ListsEachOfTheThreeStores) {
    struct Case {
        int store;
        const char16_t* issuedTo;
        std::string sha1;
    };
    // For each store: its index, the expected "issued to" column and the certificate's SHA-1 hex
    // as the last column shows it.
    const std::vector<Case> cases{{0, u"Test Signer", leaf_sha1_},
                                  {1, u"Test Root", ca_sha1_},
                                  {2, u"Test Root", ca_sha1_}};
    std::vector<std::vector<std::vector<std::u16string>>> seen;
    for (const Case& c : cases)
        person_->steps.push_back([&, c](ui::HWND d) {
            choose_store(d, c.store);
            seen.push_back(rows(d));
            EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(d, kCertViewId)));  // nothing selected yet
        });
    // show() returns only after the three steps and a final IDCANCEL from the empty queue.
    ASSERT_TRUE(show());
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each store holds exactly one certificate after SetUp.
        ASSERT_EQ(seen[i].size(), 1u) << "store " << i;
        const auto& row = seen[i][0];
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], cases[i].issuedTo);
        EXPECT_EQ(row[1], u"Test Root");
        EXPECT_EQ(row[2].size(), 10u);  // YYYY-MM-DD
        // The SHA-1 is held as ASCII hex, so copying it character by character into a u16string is
        // enough to compare.
        EXPECT_EQ(row[3], std::u16string(cases[i].sha1.begin(), cases[i].sha1.end()));
    }
    // Listing and switching stores shows no box.
    EXPECT_TRUE(person_->boxes.empty());
}

TEST_F(CertManagerTest, ViewShowsTheSelectedCertificatesDetails) {
    // No store is chosen, so row 0 is in the list shown on opening, which holds the signer (the
    // "Issued to" text below expects it).
    person_->steps.push_back([](ui::HWND d) {
        ASSERT_TRUE(ui::select_list_row(ui::GetDlgItem(d, kCertListId), 0));
        press(d, kCertViewId);
    });
    ASSERT_TRUE(show());
    ASSERT_EQ(person_->boxes.size(), 1u);
    const std::u16string& text = person_->boxes[0].text;
    EXPECT_EQ(person_->boxes[0].caption, u"Certificate");
    // Only these parts of the text are required, in any position; on failure the whole text is
    // printed.
    for (const std::u16string& part : {std::u16string(u"Issued to: Test Signer\nIssued by: Test Root\n"),
                                      u"SHA-1: " + std::u16string(leaf_sha1_.begin(), leaf_sha1_.end()),
                                      std::u16string(u"private key that corresponds to this certificate "
                                                     u"(protection: high)")})
        EXPECT_NE(text.find(part), std::u16string::npos) << sys::utf16_to_utf8(text);
}

// After each step, counts records how many rows are left in the list.
TEST_F(CertManagerTest, RemoveTakesTheCertificateAndItsKeyAfterYesOnly) {
    std::vector<std::size_t> counts;
    // The queued answer is consumed by the confirmation box that the remove click opens, so each
    // answer belongs to its own removal.
    auto remove_answering = [&](int answer) {
        person_->answers.push_back(answer);
        person_->steps.push_back([&](ui::HWND d) {
            ASSERT_TRUE(ui::select_list_row(ui::GetDlgItem(d, kCertListId), 0));
            press(d, kCertRemoveId);
            counts.push_back(rows(d).size());
        });
    };
    // The No comes first: the row must survive it before the Yes removes it.
    remove_answering(ui::IDNO);
    remove_answering(ui::IDYES);
    person_->steps.push_back([&](ui::HWND d) {
        // The list is empty after the Yes, so no row can be selected and Remove is disabled.
        EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(d, kCertRemoveId)));
        choose_store(d, 1);  // the root in "CA" stays
        counts.push_back(rows(d).size());
    });
    ASSERT_TRUE(show());
    // 1 after No, 0 after Yes, and 1 for the root in "CA", which is left alone.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0, 1}));
    // Only the two confirmations were shown; the removal itself shows no box.
    ASSERT_EQ(person_->boxes.size(), 2u);
    EXPECT_EQ(person_->boxes[0].text, u"Do you want to remove the certificate 'Test Signer' from 'Personal'?");
    // Removal reaches the disk: the certificate's file and its key file are both gone.
    EXPECT_FALSE(fs::exists(my() / (leaf_sha1_ + ".cer")));
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(CertManagerTest, IsFoundByNameAndRefusesABadArgument) {
    // The dialog is also found by name, as a caller that loads the library dynamically would find
    // it, and the address matches the function linked in.
    sys::HMODULE library = sys::LoadLibraryW(kCryptUiLibrary);
    ASSERT_NE(library, nullptr);
    auto call = reinterpret_cast<PFN_CryptUIDlgCertMgr>(sys::GetProcAddress(library, kCertMgrProcedure));
    EXPECT_EQ(call, &CryptUIDlgCertMgr);
    sys::FreeLibrary(library);

    // A size one byte short is refused with E_INVALIDARG.
    CRYPTUI_CERT_MGR_STRUCT bad{sizeof bad - 1, nullptr, 0, nullptr, nullptr};
    EXPECT_FALSE(CryptUIDlgCertMgr(&bad));
    EXPECT_EQ(sys::GetLastError(), error_of(E_INVALIDARG));
    // A nonzero third field is also refused; the error code is not checked for this case or for
    // null.
    bad = {sizeof bad, nullptr, 1, nullptr, nullptr};
    EXPECT_FALSE(CryptUIDlgCertMgr(&bad));
    EXPECT_FALSE(CryptUIDlgCertMgr(nullptr));
}

// The protection prompt: High needs the same non-empty password twice;
// Medium and Low need none; Cancel chooses nothing.
TEST_F(CertManagerTest, ProtectionPromptTakesALevelAndForHighAConfirmedPassword) {
    // level is the text typed into the level list; cancel adds a Cancel press after the tries;
    // refusals are the texts of the boxes expected, in order.
    struct Case {
        const char16_t* level;
        std::vector<std::pair<const char16_t*, const char16_t*>> tries;  // password, confirmation; OK after each
        bool cancel;
        bool accepted;
        KeyProtection protection;
        std::vector<std::u16string> refusals;
    };
    // The first High case is refused twice (empty, then different) before "key pass" is accepted;
    // the second refuses the seven-character "seven77" as short; the last presses Cancel without
    // trying anything.
    const std::vector<Case> cases{
        {u"High",
         {{u"", u""}, {u"one", u"two"}, {u"key pass", u"key pass"}},
         false,
         true,
         KeyProtection::High,
         {kNoKeyPasswordText, kKeyPasswordsDifferText}},
        {u"High",
         {{u"seven77", u"seven77"}, {u"key pass", u"key pass"}},
         false,
         true,
         KeyProtection::High,
         {kShortKeyPasswordText}},
        {u"Medium", {{u"", u""}}, false, true, KeyProtection::Medium, {}},
        {u"Low", {{u"", u""}}, false, true, KeyProtection::Low, {}},
        {u"High", {}, true, false, KeyProtection::High, {}},
    };
    for (const Case& c : cases) {
        // Boxes from earlier cases are dropped so that each case compares only its own refusals.
        person_->boxes.clear();
        std::vector<bool> passwordsEnabled;
        // The first step records whether the confirmation field is enabled right after the level
        // is chosen; it is captured by reference because the prompt runs within this iteration.
        person_->steps.push_back([&](ui::HWND d) {
            EXPECT_EQ(ui::window_text(d), kProtectionCaption);
            ui::type_text(ui::GetDlgItem(d, kProtectionLevelId), c.level);
            passwordsEnabled.push_back(ui::IsWindowEnabled(ui::GetDlgItem(d, kProtectionConfirmId)) != 0);
        });
        for (const auto& [first, again] : c.tries)
            person_->steps.push_back([&, first, again](ui::HWND d) {
                // The password fields are filled only when they are enabled, so Medium and Low
                // just press OK.
                if (ui::IsWindowEnabled(ui::GetDlgItem(d, kPromptPasswordId))) {
                    ui::type_text(ui::GetDlgItem(d, kPromptPasswordId), first);
                    ui::type_text(ui::GetDlgItem(d, kProtectionConfirmId), again);
                }
                press(d, ui::IDOK);
            });
        if (c.cancel) person_->steps.push_back([](ui::HWND d) { press(d, ui::IDCANCEL); });
        KeyProtection protection{};
        std::u16string password;
        const bool accepted = show_protection_prompt(nullptr, &protection, &password);
        // Steps left over when the prompt ends early would otherwise run in the next case's
        // prompt.
        person_->steps.clear();
        SCOPED_TRACE(sys::utf16_to_utf8(c.level));
        EXPECT_EQ(accepted, c.accepted);
        // Exactly one value is recorded per case, true only for High; the Cancel case chose High,
        // so it expects true too.
        EXPECT_EQ(passwordsEnabled, std::vector<bool>{c.protection == KeyProtection::High});
        if (c.accepted) {
            EXPECT_EQ(protection, c.protection);
            // Only High returns the accepted password; Medium and Low return it empty.
            EXPECT_EQ(password, c.protection == KeyProtection::High ? u"key pass" : u"");
        }
        std::vector<std::u16string> refusals;
        for (const auto& box : person_->boxes) refusals.push_back(box.text);
        EXPECT_EQ(refusals, c.refusals);
    }
}

}  // namespace
