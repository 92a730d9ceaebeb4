/*
 * Runs an authorization check on a set of keys in a modal dialog and closes it with OK once the
 * one key checked is granted. `State` subscribes itself to a fresh keyring and starts a key
 * checker on it. The keyring's news arrives on the checker's thread and is posted to the dialog as
 * app messages. The dialog procedure handles those messages on the user-interface thread, adding
 * list rows and updating validity cells, while a timer animates the rows still being checked. Each
 * `start` first calls `stop`, so Retry always begins with an empty list and a new keyring and
 * checker; `cookie_` and `server_text_` are set only when `accept` lets OK through.
 */
#include "sigilant/auth_check_dialog.h"

#include <atomic>

#include "framework/exceptions.h"
#include "framework/hxf.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/certificate_check.h"
#include "sigilant/key_list.h"
#include "sigilant/keyring.h"

namespace Sigilant {
namespace {

using namespace auth_check_ids;

// Keyring news, posted to the dialog so that all list work happens on the
// user-interface thread.
constexpr ui::UINT kKeyAddedMessage = ui::WM_APP + 112;
constexpr ui::UINT kKeyUpdatedMessage = ui::WM_APP + 113;
constexpr int kWidth = 560, kHeight = 260;

}  // namespace

// Holds the check's inputs and the live keyring and checker; `hwnd` is set only once the dialog
// exists, and `keyring` is non-null exactly while a check is running.
struct AuthCheckDlg::State : MessSys::MessageReceiver {
    std::vector<com::Ptr<IOpaqueKeyBlobEx>> keys;
    int mode;
    CertificateDescription expected;
    std::optional<Network::ServerLocation> server;
    ui::HWND hwnd = nullptr;
    com::Ptr<Keyring> keyring;
    com::Ptr<KeyChecker> checker;
    int phase = 0;
    std::atomic<ui::HWND> target{nullptr};  // where the receiver posts; null once unsubscribed

    // Runs on the checker's thread: hand the news to the dialog.
    void receive(const MessSys::Message& message) override {
        // The target is read once, so one message goes entirely to one window or is dropped; the
        // key index travels in WPARAM.
        const ui::HWND to = target.load();
        if (!to) return;
        if (const auto* added = dynamic_cast<const KeyAdded*>(&message))
            ui::PostMessageW(to, kKeyAddedMessage, static_cast<ui::WPARAM>(added->index), 0);
        else if (const auto* updated = dynamic_cast<const KeyUpdated*>(&message))
            ui::PostMessageW(to, kKeyUpdatedMessage, static_cast<ui::WPARAM>(updated->index), 0);
    }

    ui::HWND list() const { return ui::GetDlgItem(hwnd, kKeyList); }

    // The receiver is unsubscribed before the keyring is abandoned and the checker stopped. A
    // second call only kills the timer again, because `keyring` is already empty.
    void stop() {
        ui::KillTimer(hwnd, kTimerId);
        if (!keyring) return;
        target.store(nullptr);
        keyring->remove(this);
        keyring->Abandon();
        // The checker stops at its next look; nothing of it outlives the dialog.
        if (checker) checker->Stop();
        keyring = {};
        checker = {};
    }

    // The receiver is added before the checker exists and before any key is added, so the KeyAdded
    // news for every key reaches the dialog. Keys get ids counted from 1000, in the order of
    // `keys`.
    void start() {
        stop();
        ui::SendMessageW(list(), ui::LVM_DELETEALLITEMS, 0, 0);
        ui::SendMessageW(ui::GetDlgItem(hwnd, kProgress), ui::PBM_SETPOS, 0, 0);
        ui::ShowWindow(ui::GetDlgItem(hwnd, kProgress), ui::SW_SHOW);
        ui::ShowWindow(ui::GetDlgItem(hwnd, kProgressLabel), ui::SW_SHOW);
        keyring = com::make<Keyring>();
        target.store(hwnd);
        keyring->add(this);
        checker = KeyChecker::Create(keyring.get(), mode, server);
        std::int32_t id = 1000;
        for (const auto& key : keys) keyring->AddKey(id++, key.get());
        ui::SetTimer(hwnd, kTimerId, kTimerMs);
        ui::set_window_busy(hwnd, true);
    }

    // Returns kKeyUnchecked when the keyring cannot report. Every string the keyring hands back is
    // released, whether or not the caller asked for it.
    std::int32_t state_of(int index, ZEM::String* reason = nullptr, ZEM::String* cookie = nullptr,
                          ZEM::String* serverText = nullptr) const {
        std::int32_t state = kKeyUnchecked;
        IZEMString *why = nullptr, *granted = nullptr, *where = nullptr;
        if (FAILED(keyring->GetKeyState(index, &state, &granted, &why, &where))) return kKeyUnchecked;
        auto take = [](IZEMString* s, ZEM::String* out) {
            if (!s) return;
            if (out) *out = ZEM::String(s);
            s->Release();
        };
        take(why, reason);
        take(granted, cookie);
        take(where, serverText);
        return state;
    }

    void key_added(int index) {
        if (!keyring) return;
        com::Ptr<IOpaqueKeyBlobEx> blob;
        CertificateDescription description;
        // When the blob cannot be read or described, the row is still inserted, with an empty
        // description.
        if (SUCCEEDED(keyring->GetKey(index, blob.put())) && blob) DescriptionFromKeyBlob(blob.get(), description);
        InsertKeyRow(list(), index, description, false);
    }

    void key_updated(int index) {
        if (!keyring) return;
        ZEM::String reason;
        const std::int32_t state = state_of(index, &reason);
        SetKeyListCell(list(), index, kValidityColumn, ValidityText(state, std::u16string(reason.view()), phase));
        // Only a final state moves the progress bar. The range is reset to the current key count
        // each time, and the position becomes index + 1.
        if (state == kKeyValid || state == kKeyInvalid) {
            int count = 0;
            keyring->GetKeyCount(&count);
            ui::HWND progress = ui::GetDlgItem(hwnd, kProgress);
            ui::SendMessageW(progress, ui::PBM_SETRANGE32, 0, count);
            ui::SendMessageW(progress, ui::PBM_SETPOS, static_cast<ui::WPARAM>(index + 1), 0);
            // With three keys, the final state of index 2 gives position 3 of 3, which hides the
            // progress bar and its label and clears the busy state.
            if (index + 1 >= count) {
                ui::ShowWindow(progress, ui::SW_HIDE);
                ui::ShowWindow(ui::GetDlgItem(hwnd, kProgressLabel), ui::SW_HIDE);
                ui::set_window_busy(hwnd, false);
            }
        }
        // Posted rather than handled here, so the OK command runs after this update; `accept`
        // still decides whether the dialog ends.
        if (state == kKeyValid) ui::PostMessageW(hwnd, ui::WM_COMMAND, ui::IDOK, 0);
    }

    void tick() {
        // The phase cycles 0, 1, 2 on every tick, even when no check is running.
        phase = (phase + 1) % 3;
        if (!keyring) return;
        int count = 0;
        keyring->GetKeyCount(&count);
        for (int i = 0; i < count; ++i)
            if (state_of(i) == kKeyChecking) SetKeyListCell(list(), i, kValidityColumn, ValidityText(kKeyChecking, {}, phase));
    }

    // The OK rule: one key, granted (with a cookie when signing), and the
    // certificate the person chose.
    bool accept(ZEM::String& cookie, ZEM::String& serverText) const {
        if (!keyring) return false;
        int count = 0;
        keyring->GetKeyCount(&count);
        // Two keys never pass, even when both are valid.
        if (count != 1) return false;
        if (state_of(0, nullptr, &cookie, &serverText) != kKeyValid) return false;
        // A granted key without a cookie is refused only in sign mode; other modes accept an empty
        // cookie.
        if (mode == static_cast<int>(CheckMode::Sign) && cookie.empty()) return false;
        com::Ptr<IOpaqueKeyBlobEx> blob;
        CertificateDescription described;
        // The key's description must equal the certificate given to the constructor, so a grant
        // for another certificate does not end the dialog.
        return SUCCEEDED(keyring->GetKey(0, blob.put())) && blob && DescriptionFromKeyBlob(blob.get(), described) &&
               described == expected;
    }
};

// Only stores the inputs; nothing runs until DoModal.
AuthCheckDlg::AuthCheckDlg(std::vector<com::Ptr<IOpaqueKeyBlobEx>> keys, int mode, CertificateDescription expected,
                           std::optional<Network::ServerLocation> server)
    : state_(std::make_unique<State>()) {
    state_->keys = std::move(keys);
    state_->mode = mode;
    state_->expected = std::move(expected);
    state_->server = std::move(server);
}

AuthCheckDlg::~AuthCheckDlg() = default;

ui::INT_PTR AuthCheckDlg::DoModal(ui::HWND owner) {
    // Thrown before any window is made, so the caller gets no dialog at all for an empty key list.
    if (state_->keys.empty())
        throw ZEM::XCompleteExceptionDescription(ZEM::String(u"Failed to find key keys for AuthCheckDlg"),
                                                 static_cast<std::uint32_t>(E_FAIL));
    State& s = *state_;
    const ui::DialogTemplate dialog{kDialog, u"Certificate Authorization Check", ui::WS_POPUP | ui::WS_CAPTION |
                                                                                     ui::WS_SYSMENU, {
        {u"Static", u"Authorization check:", kProgressLabel, ui::WS_VISIBLE},
        {ui::PROGRESS_CLASSW, u"", kProgress, ui::WS_VISIBLE},
        {u"Button", u"Retry", kRetry, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Cancel", ui::IDCANCEL, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Help", kHelp, ui::WS_VISIBLE | ui::WS_TABSTOP},
    }};
    // The procedure captures `this` as well as the state, so an accepted OK can store the cookie
    // and server text on the dialog object.
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(dialog, owner, [this, &s](ui::HWND h, ui::UINT msg, ui::WPARAM w,
                                                                             ui::LPARAM l) -> ui::LRESULT {
        switch (msg) {
            case ui::WM_INITDIALOG: s.start(); return 1;
            case kKeyAddedMessage: s.key_added(static_cast<int>(w)); return 0;
            case kKeyUpdatedMessage: s.key_updated(static_cast<int>(w)); return 0;
            case ui::WM_TIMER:
                if (w == kTimerId) s.tick();
                return 0;
            // The check is stopped before the window is gone, so no further news is posted to it;
            // the message then goes on to the default procedure.
            case ui::WM_DESTROY: s.stop(); break;
            case ui::WM_CLOSE: ui::EndDialog(h, ui::IDCANCEL); return 0;
            case ui::WM_COMMAND:
                switch (ui::LOWORD(w)) {
                    case ui::IDOK: {
                        ZEM::String cookie, serverText;
                        // When `accept` refuses, the dialog stays open and the check goes on.
                        if (s.accept(cookie, serverText)) {
                            cookie_ = cookie;
                            server_text_ = serverText;
                            // Stopping before EndDialog unsubscribes the receiver, so nothing more
                            // is posted to the closing dialog.
                            s.stop();
                            ui::EndDialog(h, ui::IDOK);
                        }
                        return 0;
                    }
                    case ui::IDCANCEL: ui::EndDialog(h, ui::IDCANCEL); return 0;
                    // Retry discards the running check and starts over with the same keys.
                    case kRetry: s.start(); return 0;
                    case kHelp:
                        if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_CertAuthChkDlg");
                        return 0;
                    default: return 0;
                }
            default: break;
        }
        return ui::DefWindowProcW(h, msg, w, l);
    });
    // No window means no check was started.
    if (!hwnd) return -1;
    s.hwnd = hwnd;
    ui::HWND list = ui::CreateWindowExW(0, ui::WC_LISTVIEWW, u"",
                                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::LVS_REPORT |
                                            ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS,
                                        hwnd, kKeyList, ui::list_view_procedure());
    SetUpKeyList(list, 260);
    // The layout derives from kWidth and kHeight: with 560 by 260, the buttons sit at x 290, 380
    // and 470, at y 220.
    ui::MoveWindow(hwnd, 200, 160, kWidth, kHeight, 1);
    ui::MoveWindow(list, 10, 10, kWidth - 20, 150, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kProgressLabel), 10, 170, 140, 20, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kProgress), 150, 170, kWidth - 160, 20, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kRetry), kWidth - 270, kHeight - 40, 80, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, ui::IDCANCEL), kWidth - 180, kHeight - 40, 80, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kHelp), kWidth - 90, kHeight - 40, 80, 26, 1);
    return ui::ModalDialog(hwnd);
}

}  // namespace Sigilant
