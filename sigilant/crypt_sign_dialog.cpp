// The signing dialog, its watcher thread and the prompt handler.
//
// The watcher never changes a window: this window model lets only the
// owning thread do that. It enumerates and reads the user-interface
// thread's windows (safe from any thread) and posts what it wants done to
// the signing dialog. The user-interface thread is inside CryptSignHashW
// then, running the prompt's modal loop, which dispatches every posted
// message of the thread; so the changes are made there, between the
// prompt's own messages. Posting (not sending) keeps the watcher from ever
// waiting for the user-interface thread, which joins the watcher at the end
// and would otherwise deadlock with a send in flight.
#include "sigilant/crypt_sign_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "framework/exceptions.h"
#include "framework/hxf.h"
#include "framework/modal_assist.h"
#include "platform/crypto/password_prompt.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "sigilant/resource.h"

namespace Sigilant {
namespace {

constexpr ui::UINT kStartMessage = ui::WM_APP + 0x114;
constexpr ui::UINT kAdoptMessage = kStartMessage + 1;    // WPARAM: a window to own
constexpr ui::UINT kRewriteMessage = kStartMessage + 2;  // WPARAM: the prompt, LPARAM: the handler's index
constexpr ui::UINT_PTR kDisableTimer = 1;
// Leads the relabelled text of a prompt that asks again after a wrong
// password, as the provider's own text does.
constexpr const char16_t* kWrongPasswordLine = u"Wrong password.\n";

// Set when the provider's prompt has been found; read after the signing.
std::atomic<bool> promptSeen{false};

std::u16string text(unsigned id) { return std::u16string(ZEM::String::load(ZEM::this_module(), id, true).view()); }

void set_text_if_different(ui::HWND window, const std::u16string& text) {
    if (ui::window_text(window) != text) ui::SetWindowTextW(window, text.c_str());
}

// A child's rectangle in its parent's client coordinates.
ui::RECT child_rect(ui::HWND parent, ui::HWND child) {
    ui::RECT r{};
    ui::GetWindowRect(child, &r);
    ui::POINT a{r.left, r.top}, b{r.right, r.bottom};
    ui::ScreenToClient(parent, &a);
    ui::ScreenToClient(parent, &b);
    return {a.x, a.y, b.x, b.y};
}

void move_to(ui::HWND window, const ui::RECT& r) {
    ui::MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
}

class PromptHandler {
public:
    virtual ~PromptHandler() = default;
    // On the watcher thread: whether the window is this handler's; reads only.
    virtual bool Accepts(ui::HWND window) const = 0;
    // On the user-interface thread: changes the window.
    virtual void Rewrite(ui::HWND window) = 0;
};

// The provider's password prompt (platform/crypto/password_prompt.h).
class PasswordPromptHandler final : public PromptHandler {
public:
    bool Accepts(ui::HWND w) const override {
        return ui::class_name(w) == ui::DIALOG_CLASSW &&
               ui::class_name(ui::GetDlgItem(w, wincrypt::kPromptRememberId)) == u"Button" &&
               ui::class_name(ui::GetDlgItem(w, wincrypt::kPromptTextId)) == u"Static" &&
               ui::class_name(ui::GetDlgItem(w, wincrypt::kPromptLabelId)) == ui::WC_EDITW;
    }

    void Rewrite(ui::HWND prompt) override {
        const ui::HWND textItem = ui::GetDlgItem(prompt, wincrypt::kPromptTextId);
        const ui::HWND label = ui::GetDlgItem(prompt, wincrypt::kPromptLabelId);
        const ui::HWND field = ui::GetDlgItem(prompt, wincrypt::kPromptPasswordId);
        const ui::HWND ok = ui::GetDlgItem(prompt, ui::IDOK);
        // The field's own style: the prompt may not be shown yet.
        const bool asksPassword = field && (ui::GetWindowLongPtrW(field, ui::GWL_STYLE) & ui::WS_VISIBLE) != 0;
        if (asksPassword) {
            ui::EnableWindow(ok, 1);
            if (labelRect_ && resized_ == prompt) move_to(label, *labelRect_);
            labelRect_.reset();
            set_text_if_different(prompt, text(ids::kCaptionSigningPrivateTitled));
            // Only the provider's text tells a retry; once relabelled, the
            // prompt keeps saying so on the watcher's later passes.
            const std::u16string shown = ui::window_text(textItem);
            const std::u16string asked = text(ids::kPromptPasswordText), askedAgain = kWrongPasswordLine + asked;
            if (shown.rfind(wincrypt::kWrongPasswordNotice, 0) == 0)
                retried_ = prompt;
            else if (shown != askedAgain && retried_ == prompt)
                retried_ = nullptr;
            set_text_if_different(textItem, retried_ == prompt ? askedAgain : asked);
            set_text_if_different(label, text(ids::kPromptPasswordLabel));
        } else {
            ui::EnableWindow(ok, 0);
            set_text_if_different(prompt, text(ids::kCaptionSigningPrivate));
            // The room is made once per prompt: the watcher reports it every pass.
            if (resized_ != prompt) {
                resized_ = prompt;
                const ui::RECT t = child_rect(prompt, textItem), l = child_rect(prompt, label);
                ui::MoveWindow(textItem, t.left, t.top, t.right - t.left,
                               (t.bottom - t.top) + std::max(0, (l.bottom - l.top) - 6), 1);
                labelRect_ = l;
                ui::RECT client{};
                ui::GetClientRect(prompt, &client);
                ui::MoveWindow(label, l.left, l.top, std::max(0, client.right - 10 - l.left), l.bottom - l.top, 1);
                const ui::LONG_PTR style = ui::GetWindowLongPtrW(label, ui::GWL_STYLE);
                ui::SetWindowLongPtrW(label, ui::GWL_STYLE,
                                      (style & ~static_cast<ui::LONG_PTR>(ui::ES_AUTOHSCROLL)) | ui::ES_MULTILINE);
            }
            set_text_if_different(textItem, text(ids::kPromptMediumText));
            set_text_if_different(label, text(ids::kPromptMediumWarning));
        }
        // The provider's offer to keep the unlocked key is not for signing.
        ui::CheckDlgButton(prompt, wincrypt::kPromptRememberId, ui::BST_UNCHECKED);
        ui::ShowWindow(ui::GetDlgItem(prompt, wincrypt::kPromptRememberId), ui::SW_HIDE);
    }

private:
    ui::HWND resized_ = nullptr;         // the prompt whose text and label were given room
    ui::HWND retried_ = nullptr;         // the prompt that asks again after a wrong password
    std::optional<ui::RECT> labelRect_;  // the label's place before it was widened
};

// What the dialog and its watcher share.
class Watcher {
public:
    explicit Watcher(DWORD uiThread) : uiThread_(uiThread) {}
    ~Watcher() { Stop(); }

    void SetDialog(ui::HWND dialog) { dialog_.store(dialog); }
    // Before Start only: the watcher reads the list without a lock.
    void AddHandler(std::unique_ptr<PromptHandler> handler) { handlers_.push_back(std::move(handler)); }
    PromptHandler* Handler(std::size_t index) const {
        return index < handlers_.size() ? handlers_[index].get() : nullptr;
    }

    // Throws ZEM::XZEM when the thread cannot start.
    void Start() {
        running_.store(true);
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            running_.store(false);
            throw ZEM::XZEM(ZEM::String(text(ids::kRedecoratorFailed)), ZEM::ZEM_E_GENERAL);
        }
    }
    // Clears the running flag and waits for the thread to end.
    void Stop() {
        {
            std::lock_guard g(lock_);
            running_.store(false);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The dialog took a posted request off the queue.
    void Handled() { outstanding_.fetch_sub(1); }

private:
    void Run() {
        try {
            std::unique_lock lk(lock_);
            while (running_.load()) {
                lk.unlock();
                // Requests still waiting would only be posted again.
                if (outstanding_.load() == 0) Pass();
                lk.lock();
                wake_.wait_for(lk, std::chrono::milliseconds(kWatchIntervalMs), [this] { return !running_.load(); });
            }
        } catch (...) {
            // An exception during one pass ends the watcher; signing goes on.
        }
    }

    void Pass() {
        const ui::HWND dialog = dialog_.load();
        if (!dialog) return;
        const DWORD self = static_cast<DWORD>(::getpid());
        std::vector<ui::HWND> windows;
        ui::EnumThreadWindows(uiThread_, [&](ui::HWND w) -> BOOL {
            DWORD process = 0;
            ui::GetWindowThreadProcessId(w, &process);
            if (process == self) windows.push_back(w);
            return 1;
        });
        // The root owner: the host's main window, or the dialog itself without one.
        const ui::HWND top = ui::GetAncestor(dialog, ui::GA_ROOTOWNER);
        for (ui::HWND w : windows) {
            if (w != top && w != dialog && !ui::GetParent(w) && !ui::GetWindow(w, ui::GW_OWNER) &&
                ui::IsWindowVisible(w))
                Post(dialog, kAdoptMessage, w, 0);
            for (std::size_t i = 0; i < handlers_.size(); ++i)
                if (handlers_[i]->Accepts(w)) {
                    promptSeen.store(true);
                    Post(dialog, kRewriteMessage, w, static_cast<ui::LPARAM>(i));
                    break;
                }
        }
    }

    void Post(ui::HWND dialog, ui::UINT message, ui::HWND window, ui::LPARAM l) {
        outstanding_.fetch_add(1);
        if (!ui::PostMessageW(dialog, message, reinterpret_cast<ui::WPARAM>(window), l)) outstanding_.fetch_sub(1);
    }

    const DWORD uiThread_;
    std::atomic<ui::HWND> dialog_{nullptr};
    std::vector<std::unique_ptr<PromptHandler>> handlers_;
    std::atomic<bool> running_{false};
    std::atomic<int> outstanding_{0};
    std::mutex lock_;  // with wake_, so that Stop need not wait out an interval
    std::condition_variable wake_;
    std::thread thread_;
};

std::vector<std::uint8_t> sign_hash(wincrypt::HCRYPTHASH hash) {
    using namespace wincrypt;
    DWORD length = 0;
    if (!CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, nullptr, &length) || length == 0) return {};
    std::vector<std::uint8_t> signature(length);
    DWORD filled = length;
    if (!CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, signature.data(), &filled) || filled != length)
        return {};
    return signature;
}

class SigningDialog {
public:
    SigningDialog(wincrypt::HCRYPTHASH hash, std::vector<std::uint8_t>& signature)
        : hash_(hash), signature_(signature), watcher_(ui::GetCurrentThreadId()) {}

    bool Run(ui::HWND owner) {
        const ui::DialogTemplate dialog{
            dialogs::kSigning,
            u"Signing ZRV Document",
            ui::WS_POPUP | ui::WS_CAPTION,
            {
                {u"Static",
                 u"This operation is not interruptable.  This window will close automatically upon completion.", 0xFFFF,
                 ui::WS_VISIBLE},
            }};
        const ui::HWND hwnd = ui::CreateDialogIndirectParamW(dialog, owner,
                                                             [this](ui::HWND h, ui::UINT msg, ui::WPARAM w,
                                                                    ui::LPARAM l) { return Procedure(h, msg, w, l); });
        if (!hwnd) return false;
        ui::MoveWindow(hwnd, 300, 240, 360, 90, 1);
        ui::MoveWindow(ui::GetDlgItem(hwnd, 0xFFFF), 16, 16, 328, 56, 1);
        const ui::INT_PTR result = ui::RunModalLoop(hwnd);
        if (ui::IsWindow(hwnd)) ui::DestroyWindow(hwnd);
        watcher_.Stop();
        if (error_) std::rethrow_exception(error_);
        if (result != ui::IDOK) signature_.clear();
        return result == ui::IDOK && !signature_.empty();
    }

private:
    ui::LRESULT Procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
        switch (msg) {
            case ui::WM_INITDIALOG:
                watcher_.SetDialog(h);
                ui::PostMessageW(h, kStartMessage, 0, 0);
                ui::SetTimer(h, kDisableTimer, kWatchIntervalMs);
                return 1;
            case ui::WM_COMMAND:
            case ui::WM_CLOSE: return 0;  // OK, Cancel (Enter, Escape) and closing: the signing is not interruptible
            case ui::WM_TIMER:
                if (w != kDisableTimer) break;
                // The prompt may enable the windows again; only it may be used.
                if (const Hxf::ModalAssist* assist = Hxf::ModalAssist::innermost())
                    assist->disable_again();
                else
                    ui::KillTimer(h, kDisableTimer);
                return 0;
            case kStartMessage: try { Sign(h);
                } catch (...) {
                    error_ = std::current_exception();
                    ui::EndDialog(h, ui::IDCANCEL);
                }
                return 0;
            case kAdoptMessage: {
                watcher_.Handled();
                const auto window = reinterpret_cast<ui::HWND>(w);
                if (ui::IsWindow(window) && !ui::GetParent(window) && !ui::GetWindow(window, ui::GW_OWNER) &&
                    ui::SetWindowLongPtrW(window, ui::GWLP_HWNDPARENT, reinterpret_cast<ui::LONG_PTR>(h)) == 0 &&
                    ui::GetWindow(window, ui::GW_OWNER) == h)
                    adopted_.push_back(window);
                return 0;
            }
            case kRewriteMessage: {
                watcher_.Handled();
                const auto window = reinterpret_cast<ui::HWND>(w);
                PromptHandler* handler = watcher_.Handler(static_cast<std::size_t>(l));
                if (handler && ui::IsWindow(window) && handler->Accepts(window)) handler->Rewrite(window);
                return 0;
            }
        }
        return ui::DefWindowProcW(h, msg, w, l);
    }

    void Sign(ui::HWND h) {
        std::vector<std::uint8_t> signature;
        {
            const Hxf::ModalAssist others;
            watcher_.AddHandler(std::make_unique<PasswordPromptHandler>());
            watcher_.Start();
            signature = sign_hash(hash_);
        }
        watcher_.Stop();
        // Windows of the host that were adopted go back to having no owner,
        // so that they do not end with this dialog.
        for (ui::HWND window : adopted_)
            if (ui::IsWindow(window) && ui::GetWindow(window, ui::GW_OWNER) == h)
                ui::SetWindowLongPtrW(window, ui::GWLP_HWNDPARENT, 0);
        adopted_.clear();
        if (promptSeen.load()) {
            signature_ = std::move(signature);
            ui::EndDialog(h, signature_.empty() ? ui::IDCANCEL : ui::IDOK);
            return;
        }
        // No prompt: the key opened without a password.
        std::fill(signature.begin(), signature.end(), 0);
        ui::MessageBoxW(h, text(ids::kInsufficientSecurity).c_str(), text(ids::kCaptionSigningPrivate).c_str(),
                        ui::MB_OK | ui::MB_ICONERROR | ui::MB_TASKMODAL);
        ui::EndDialog(h, ui::IDCANCEL);
    }

    const wincrypt::HCRYPTHASH hash_;
    std::vector<std::uint8_t>& signature_;
    Watcher watcher_;
    std::vector<ui::HWND> adopted_;  // user-interface thread only
    std::exception_ptr error_;
};

ui::HWND main_window() {
    void* window = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&window);
    return static_cast<ui::HWND>(window);
}

}  // namespace

bool CryptSignDialog(wincrypt::HCRYPTHASH ssl3Hash, std::vector<std::uint8_t>& signature) {
    signature.clear();
    promptSeen.store(false);
    SigningDialog dialog(ssl3Hash, signature);
    return dialog.Run(main_window());
}

}  // namespace Sigilant
