// A page with a form inside a window (the web browser control), as a
// driver sees it: its fields by name, and the submit buttons. The browser
// stand-in (platform/web) registers its pages; drivers look them up, so they
// fill forms without knowing the engine.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

struct PageField {
    std::u16string name;
    std::u16string type;   // "text", "checkbox", "submit", "select", "textarea", ...
    std::u16string value;  // what it holds now (a submit button: its caption)
};

class Page {
public:
    virtual ~Page() = default;
    // The page and everything in it have loaded.
    virtual bool loaded() const = 0;
    // The fields of the page's forms, in document order.
    virtual std::vector<PageField> fields() = 0;
    // Types a value into the named field (a check box: "1" ticks it, "0"
    // clears it). False when the page has no such field.
    virtual bool set_field(const std::u16string& name, const std::u16string& value) = 0;
    // How many new windows the page asked for and was refused.
    virtual int refused_windows() const = 0;
    // Presses the submit button with that name or caption, or, for an empty
    // text, submits the first form. False when there is nothing to press.
    virtual bool submit(const std::u16string& button) = 0;
};

// Registers the page shown in a window (null: it shows none any more).
void set_window_page(HWND window, Page* page);
// The page of the window or of one of its descendants; null when none.
Page* find_page(HWND window);

}  // namespace ui
