// IEWindow: the dialog that hosts the web browser control (dialog 108),
// and IESink, the control's event sink that turns the browser's events into
// messages sent to that dialog:
//   a navigation begins        -> kBeforeNavigate (WPARAM: the URL, a const char16_t*)
//   the page has loaded        -> kDocumentComplete
//   a print template goes away -> kTemplateTeardown
// New windows the page asks for are refused by the control itself.
//
// IEWindow answers kBeforeNavigate with 0 (the navigation goes on) and does
// nothing else with the three; the required-information dialog and the
// printer derive from it and handle them in `procedure`, calling
// IEWindow::procedure for what they leave.
//
// When no browser control can be made the dialog shows "Failed to open
// window for printing" (caption "Audit Log", MB_ICONHAND) and ends with
// IDCANCEL. User-interface thread only; Execute runs a modal loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/zem_string.h"
// Derived windows end their dialog (EndDialog) from their procedures.
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/web/browser.h"

namespace Annalix {

// Messages from the sink to its window (sent, never posted).
constexpr ui::UINT kBeforeNavigate = ui::WM_USER + 3;
constexpr ui::UINT kDocumentComplete = ui::WM_USER + 6;
constexpr ui::UINT kTemplateTeardown = ui::WM_USER + 7;

// The dialog resource of browser windows, and the control-host window the
// control lives in ("AtlAxWin140" with the text "Shell.Explorer.2").
constexpr int kDialogBrowser = 108;
constexpr int kBrowserHostId = 0;

class IESink {
public:
    // The "not connected" cookie.
    static constexpr DWORD kNoCookie = 0xFEFEFEFE;

    explicit IESink(ui::HWND window) : window_(window) {}
    // The callbacks a browser is made with; connects the sink.
    web::Browser::Events connect();
    // The browser quits: no further events reach the window.
    void disconnect() { cookie_ = kNoCookie; }
    bool connected() const { return cookie_ != kNoCookie; }
    // A print template of the browser has been torn down.
    void template_teardown();

private:
    ui::HWND window_;
    DWORD cookie_ = kNoCookie;
};

class IEWindow {
public:
    // What makes the control in its host window; tests put a fake in its place.
    using BrowserFactory =
        std::function<std::unique_ptr<web::Browser>(ui::HWND host, web::Browser::Events, std::string* error)>;
    // Returns the factory in use before.
    static BrowserFactory set_browser_factory(BrowserFactory factory);

    IEWindow(ui::HWND owner, ZEM::String page);
    virtual ~IEWindow();
    IEWindow(const IEWindow&) = delete;
    IEWindow& operator=(const IEWindow&) = delete;

    // Creates the dialog and runs it modally; the dialog's end result
    // (IDOK, IDCANCEL), or -1 when the dialog could not be made.
    ui::INT_PTR Execute();

    ui::HWND window() const { return hwnd_; }
    web::Browser* browser() const { return browser_.get(); }
    IESink* sink() const { return sink_.get(); }
    const ZEM::String& page() const { return page_; }

protected:
    // WM_INITDIALOG: the control made, the sink connected, the page navigated to.
    // False when no control could be made (the dialog has been ended then).
    virtual bool SetupWindow();
    virtual ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);

private:
    ui::HWND owner_;
    ZEM::String page_;
    ui::HWND hwnd_ = nullptr;
    bool setUp_ = false;
    // The sink outlives nothing it sends to: it is dropped before the window.
    std::unique_ptr<IESink> sink_;
    std::unique_ptr<web::Browser> browser_;
};

}  // namespace Annalix
