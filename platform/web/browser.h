// The web browser control, on WebKitGTK: a page shown in a window of the
// window model, the events of its navigations, its forms, and the page laid
// out on paper as a PDF.
//
// The engine runs on GLib's main context, which the window model's message
// loops turn while they wait (ui::add_loop_pump), so a dialog that hosts a
// browser stays modal and scriptable. All calls are made on the thread that
// runs those loops. The engine needs a display (X11; Xvfb where none is).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/window.h"

namespace web {

// Whether a browser can be made here: a display and the engine. Why not
// when it cannot.
bool available(std::string* why = nullptr);

// Paper and margins in points (1/72 inch).
struct PageLayout {
    double width = 612, height = 792;  // US letter
    double left = 72, top = 72, right = 72, bottom = 72;
};

class Browser {
public:
    struct Events {
        // A navigation begins (the first one to the page too): true cancels it.
        std::function<bool(const std::u16string& url)> before_navigate;
        // The page and everything in it have loaded.
        std::function<void()> document_complete;
    };

    // The browser control shown in `host` (the control-host window a dialog
    // made for it); drivers find its page through that window (ui/page.h).
    // Null, with the reason in `error`, when none can be made.
    static std::unique_ptr<Browser> create(ui::HWND host, Events events, std::string* error = nullptr);

    virtual ~Browser() = default;
    virtual ui::HWND window() const = 0;

    // Starts loading a file (a path) or a URL; false when it is neither.
    virtual bool navigate(const std::u16string& pathOrUrl) = 0;
    // The address of the page shown (empty before the first load).
    virtual std::u16string url() const = 0;
    virtual bool loaded() const = 0;
    // How many new windows the page asked for and was refused.
    virtual int refused_windows() const = 0;

    // Runs a script in the loaded page and gives its result as text (a
    // string as it is, any other value as JSON). Runs the loop until the
    // engine answers. False, with the reason, when the script fails.
    virtual bool evaluate(const std::u16string& script, std::u16string* result, std::string* error) = 0;

    // Lays the loaded page out on pages and writes them to `path` as a PDF.
    // Runs the loop until the engine has written it. False, with the reason,
    // when it could not.
    virtual bool print_to_pdf(const std::string& path, const PageLayout& layout, std::string* error) = 0;
};

}  // namespace web
