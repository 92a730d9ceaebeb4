// The provider's password prompt window, as a person meets it when a stored
// key is opened: its class and items, the password field hidden for a key
// that only asks consent, no window for a low-protection key, and the
// remember box deciding whether the unlocked key is kept.
#include "platform/crypto/password_prompt.h"

#include <functional>

#include "platform/crypto/key_cache.h"
#include "platform/crypto/tests/keys_fixture.h"
#include "platform/registry/registry.h"
#include "platform/ui/driver.h"
#include "platform/ui/edit.h"
#include "platform/ui/message.h"

using namespace wincrypt;
using namespace keytest;

namespace {

// Plays the person at each prompt: looks at it, then acts.
class PromptPerson : public ui::Driver {
public:
    using Act = std::function<void(ui::HWND prompt)>;
    // Keeps the action that answers each prompt; every test hands in a lambda that captures its
    // own locals by reference.
    explicit PromptPerson(Act act) : act_(std::move(act)) {}
    // Any message box is answered with 0; these tests only act on the modal prompt passed to idle.
    int answer(const ui::MessageBoxInfo&) override { return 0; }
    // Gets the modal window, or null when none is up; with null it returns false and counts
    // nothing, so a signing that opens no window leaves prompts at 0. Otherwise it counts the
    // prompt before act_ runs, and act_ must close the prompt by pressing a button.
    bool idle(ui::HWND modal) override {
        if (!modal) return false;
        ++prompts;
        act_(modal);
        return true;
    }
    // How many modal windows idle was handed; the tests compare it to the number of times a
    // password or consent should have been asked.
    int prompts = 0;

private:
    Act act_;
};

// What a prompt showed, copied while it was still open, so the assertions after the signing call
// read these values and not the window.
struct Seen {
    std::u16string cls, text;
    bool password_visible = false, remember_visible = false, label_read_only = false;
};

// The class checks are EXPECTs: a wrong item is reported but the snapshot is still returned and
// the person still acts on the prompt.
Seen look_at(ui::HWND prompt) {
    Seen s;
    s.cls = ui::class_name(prompt);
    s.text = ui::window_text(ui::GetDlgItem(prompt, kPromptTextId));
    EXPECT_EQ(ui::class_name(ui::GetDlgItem(prompt, kPromptRememberId)), u"Button");
    EXPECT_EQ(ui::class_name(ui::GetDlgItem(prompt, kPromptTextId)), u"Static");
    EXPECT_EQ(ui::class_name(ui::GetDlgItem(prompt, kPromptLabelId)), u"Edit");
    // The password item must be a password edit even where it is hidden, so the medium test checks
    // its visibility, not whether it exists.
    EXPECT_TRUE(ui::is_password_edit(ui::GetDlgItem(prompt, kPromptPasswordId)));
    s.password_visible = ui::IsWindowVisible(ui::GetDlgItem(prompt, kPromptPasswordId));
    s.remember_visible = ui::IsWindowVisible(ui::GetDlgItem(prompt, kPromptRememberId));
    // The label counts as read-only when it is not a field the person can type into.
    s.label_read_only = !ui::is_typing_field(ui::GetDlgItem(prompt, kPromptLabelId));
    return s;
}

// Sends the WM_COMMAND a click on button `id` would send, with the id in the low word and
// BN_CLICKED in the high word; IDOK and IDCANCEL give the prompt its answer.
void press(ui::HWND prompt, int id) {
    ui::SendMessageW(prompt, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), ui::BN_CLICKED), 0);
}

class PromptTest : public KeysTest {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        set_password_prompt({});  // the provider's own window
    }
    void TearDown() override {
        // Clears the driver before the base teardown, so the person installed by a test does not
        // stay installed for the tests after it.
        ui::set_driver(nullptr);
        KeysTest::TearDown();
    }

};

// The first answer is a wrong password and the second the right one: two prompts, the second
// saying the password does not open the key, and a signing that still succeeds.
TEST_F(PromptTest, HighKeyAsksForItsPasswordInTheProvidersWindow) {
    ASSERT_EQ(import("high").code, 0);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    std::vector<Seen> seen;
    auto person = std::make_shared<PromptPerson>([&](ui::HWND prompt) {
        seen.push_back(look_at(prompt));
        // seen.size() is 1 while the first prompt is being answered, so only that one gets "typo".
        ui::SetWindowTextW(ui::GetDlgItem(prompt, kPromptPasswordId), seen.size() == 1 ? u"typo" : u"key pass");
        press(prompt, ui::IDOK);
    });
    ui::set_driver(person);
    EXPECT_TRUE(sign_with(cert)) << std::hex << sys::GetLastError();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cls, u"#32770");
    EXPECT_TRUE(seen[0].password_visible);
    EXPECT_TRUE(seen[0].remember_visible);
    EXPECT_TRUE(seen[0].label_read_only);
    EXPECT_NE(seen[0].text.find(u"Test Signer"), std::u16string::npos);
    // The first prompt carries no error text; only the prompt after the failed try does.
    EXPECT_EQ(seen[0].text.find(u"does not open"), std::u16string::npos);
    EXPECT_NE(seen[1].text.find(u"does not open"), std::u16string::npos);
    // Without a policy of the machine the unlocked key is kept for the next use.
    EXPECT_TRUE(sign_with(cert));
    // Still two: the second signing used the kept key and opened no window.
    EXPECT_EQ(seen.size(), 2u);
    CertFreeCertificateContext(cert);
}

// The remember box keeps the unlocked key past the policy's purge interval.
TEST_F(PromptTest, RememberBoxKeepsTheUnlockedKeyPastThePurgeInterval) {
    reg::HKEY key = nullptr;
    // Sets a machine policy under HKLM before the key is imported, so the key cache runs with a
    // purge interval.
    ASSERT_EQ(reg::RegCreateKeyExW(reg::HKEY_LOCAL_MACHINE, u"Software\\Policies\\Microsoft\\Cryptography", 0, nullptr, 0,
                                   reg::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // A purge interval of 60 seconds.
    const DWORD minute = 60;
    ASSERT_EQ(reg::RegSetValueExW(key, u"PrivKeyCachePurgeIntervalSeconds", 0, reg::REG_DWORD,
                                  reinterpret_cast<const reg::BYTE*>(&minute), sizeof minute),
              0);
    reg::RegCloseKey(key);
    ASSERT_EQ(import("high").code, 0);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    auto now = std::chrono::steady_clock::now();
    // The cache reads `now` by reference, so the steps below move its time by hand and nothing
    // waits.
    process_key_cache().set_clock([&now] { return now; });
    // Each pass runs with the remember box unchecked, then checked.
    for (bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        // Drops the key the previous pass unlocked, so each pass starts with a prompt.
        process_key_cache().erase(leaf_sha1_);
        auto person = std::make_shared<PromptPerson>([&](ui::HWND prompt) {
            ui::SetWindowTextW(ui::GetDlgItem(prompt, kPromptPasswordId), u"key pass");
            if (remember) ui::SendMessageW(ui::GetDlgItem(prompt, kPromptRememberId), ui::BM_CLICK, 0, 0);
            press(prompt, ui::IDOK);
        });
        ui::set_driver(person);
        EXPECT_TRUE(sign_with(cert));
        // 30 seconds is inside the 60-second interval, so the kept key signs without a new prompt.
        now += std::chrono::seconds(30);
        EXPECT_TRUE(sign_with(cert));
        EXPECT_EQ(person->prompts, 1) << "within the interval the key is kept";
        // 30 + 61 = 91 seconds after unlocking, and 61 seconds after the last use; either way past
        // 60. The forgotten key must be asked for again (2 prompts), while the remembered one is
        // not (1).
        now += std::chrono::seconds(61);
        EXPECT_TRUE(sign_with(cert));
        EXPECT_EQ(person->prompts, remember ? 1 : 2);
    }
    // The clock lambda captures the local `now`, so it is replaced with an empty function before
    // `now` goes out of scope.
    process_key_cache().set_clock({});
    CertFreeCertificateContext(cert);
}

// One prompt is cancelled and one accepted. The person reads `answer` by reference, so changing it
// between the two signings changes the button pressed.
TEST_F(PromptTest, MediumKeyShowsThePromptWithoutItsPasswordField) {
    ASSERT_EQ(import("medium").code, 0);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    std::vector<Seen> seen;
    int answer = ui::IDCANCEL;
    auto person = std::make_shared<PromptPerson>([&](ui::HWND prompt) {
        seen.push_back(look_at(prompt));
        press(prompt, answer);
    });
    ui::set_driver(person);
    EXPECT_FALSE(sign_with(cert));
    // Cancelling unlocks nothing, so the second signing shows the prompt again; that is why two
    // prompts are expected.
    EXPECT_EQ(sys::GetLastError(), ERROR_CANCELLED);
    answer = ui::IDOK;
    EXPECT_TRUE(sign_with(cert));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cls, u"#32770");
    // Only the first snapshot is checked; the consent prompt keeps the password field hidden.
    EXPECT_FALSE(seen[0].password_visible);
    CertFreeCertificateContext(cert);
}

TEST_F(PromptTest, LowKeyOpensWithoutAnyWindow) {
    const Ran imported = import("low");
    ASSERT_EQ(imported.code, 0) << imported.out;
    // The list command shows the protection the key was imported with.
    EXPECT_NE(keys("list").out.find("key: low"), std::string::npos);
    PCCERT_CONTEXT cert = leaf_in_my();
    ASSERT_NE(cert, nullptr);
    // This person cancels any prompt that does come up, so a successful signing together with a
    // count of 0 shows that no window was opened.
    auto person = std::make_shared<PromptPerson>([&](ui::HWND prompt) { press(prompt, ui::IDCANCEL); });
    ui::set_driver(person);
    expect_signs(cert);
    EXPECT_EQ(person->prompts, 0);
    CertFreeCertificateContext(cert);
}

}  // namespace
