/*
 * Hosts a browser control in a modal dialog and relays its events as messages sent to that dialog.
 * Execute creates the dialog from a built-in template. The first WM_INITDIALOG then calls
 * SetupWindow, which makes the host window, an IESink and the browser through a replaceable
 * factory, then navigates to the page. The sink's callbacks send messages only while it is
 * connected; after the modal loop, and in the destructor, the sink is disconnected before the
 * browser is dropped.
 */
#include "annalix/ie_window.h"

#include "annalix/resource.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace Annalix {
namespace {

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// A function-local static shared by every IEWindow: set_browser_factory replaces it for all later
// SetupWindow calls, and by default it makes a web::Browser.
IEWindow::BrowserFactory& factory() {
    static IEWindow::BrowserFactory f = [](ui::HWND host, web::Browser::Events events, std::string* error) {
        return web::Browser::create(host, std::move(events), error);
    };
    return f;
}

const ui::DialogTemplate& browser_template() {
    static const ui::DialogTemplate t{kDialogBrowser, u"Dialog", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU, {}};
    return t;
}

// The window class of the control host and the control it is asked for.
constexpr const char16_t* kHostClass = u"AtlAxWin140";
constexpr const char16_t* kControlName = u"Shell.Explorer.2";

}  // namespace

web::Browser::Events IESink::connect() {
    // Any value but the "not connected" one will do: there is one connection.
    cookie_ = 1;
    web::Browser::Events events;
    // The URL's buffer only has to live through the call, which SendMessageW makes synchronous. A
    // disconnected sink answers false without sending; otherwise the answer is whether the
    // window's reply was nonzero.
    events.before_navigate = [this](const std::u16string& url) {
        if (!connected()) return false;
        return ui::SendMessageW(window_, kBeforeNavigate, reinterpret_cast<ui::WPARAM>(url.c_str()), 0) != 0;
    };
    events.document_complete = [this] {
        if (connected()) ui::SendMessageW(window_, kDocumentComplete, 0, 0);
    };
    return events;
}

void IESink::template_teardown() {
    if (connected()) ui::SendMessageW(window_, kTemplateTeardown, 0, 0);
}

IEWindow::BrowserFactory IEWindow::set_browser_factory(BrowserFactory f) {
    BrowserFactory old = std::move(factory());
    factory() = std::move(f);
    return old;
}

IEWindow::IEWindow(ui::HWND owner, ZEM::String page) : owner_(owner), page_(std::move(page)) {}

IEWindow::~IEWindow() {
    // The browser first, so that no event reaches a sink or window that is going.
    if (sink_) sink_->disconnect();
    browser_.reset();
    sink_.reset();
    // The window procedure is emptied first, so the messages DestroyWindow raises no longer reach
    // procedure on an object being destroyed.
    if (hwnd_ && ui::IsWindow(hwnd_)) {
        ui::SetWindowProc(hwnd_, {});
        ui::DestroyWindow(hwnd_);
    }
}

ui::INT_PTR IEWindow::Execute() {
    hwnd_ = ui::CreateDialogIndirectParamW(browser_template(), owner_,
                                           [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) {
                                               return procedure(h, m, w, l);
                                           });
    if (!hwnd_) return -1;
    ui::INT_PTR result = ui::ModalDialog(hwnd_);
    // The dialog is gone; what it hosted goes with it.
    if (sink_) sink_->disconnect();
    browser_.reset();
    // hwnd_ is cleared so the destructor leaves alone a dialog the modal loop has ended; sink_
    // stays, disconnected.
    hwnd_ = nullptr;
    return result;
}

bool IEWindow::SetupWindow() {
    ui::RECT client{};
    ui::GetClientRect(hwnd_, &client);
    ui::HWND host = ui::CreateWindowExW(0, kHostClass, kControlName, ui::WS_CHILD | ui::WS_VISIBLE, hwnd_,
                                        kBrowserHostId);
    if (host) ui::MoveWindow(host, 0, 0, client.right - client.left, client.bottom - client.top, ui::TRUE);
    // The sink is made even when the host window failed, so the failure path below can disconnect
    // it.
    sink_ = std::make_unique<IESink>(hwnd_);
    std::string why;
    // An empty factory or a missing host leaves browser_ null, which takes the failure path: a
    // message box, then EndDialog with IDCANCEL.
    if (host && factory()) browser_ = factory()(host, sink_->connect(), &why);
    if (!browser_) {
        sink_->disconnect();
        ui::MessageBoxW(hwnd_, text(ids::kFailedToOpenWindow).c_str(), text(ids::kCaptionAuditLog).c_str(),
                        ui::MB_ICONHAND);
        ui::EndDialog(hwnd_, ui::IDCANCEL);
        return false;
    }
    browser_->navigate(std::u16string(page_.view()));
    return true;
}

ui::LRESULT IEWindow::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        case ui::WM_INITDIALOG:
            // Sent when the dialog is made and again when its modal loop starts.
            if (!setUp_) {
                // setUp_ turns the second WM_INITDIALOG into a no-op, so control and sink are made
                // once.
                setUp_ = true;
                hwnd_ = h;
                SetupWindow();
            }
            return ui::TRUE;
        // Returning 0 lets the navigation go on; the other two sink messages are ignored here and
        // left to derived windows.
        case kBeforeNavigate: return 0;
        case kDocumentComplete:
        case kTemplateTeardown: return 0;
        case ui::WM_COMMAND:
            // Escape and the close box.
            if (ui::LOWORD(w) == ui::IDCANCEL) {
                ui::EndDialog(h, ui::IDCANCEL);
                return 0;
            }
            break;
        case ui::WM_CLOSE: ui::EndDialog(h, ui::IDCANCEL); return 0;
    }
    return ui::DefWindowProcW(h, msg, w, l);
}

}  // namespace Annalix
