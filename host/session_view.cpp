// The session's menus, the active view and the clipboard: what a person does
// with the mouse, named by the texts the person sees.
#include "host/session.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include "platform/sys/clipboard.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/render.h"
#include "platform/ui/treeview.h"

namespace plotara {

using sys::utf16_to_utf8;
using ui::plain_text;

// menu [TEXT]: the menu's entries, or the one whose path holds the text runs.
Outcome Session::menu(Line& line) {
    // With no argument, the entries are listed as path, hex id and quoted text. Flags, icon and
    // group are added only when any of them is set.
    if (line.arg.empty()) {
        for (const auto& m : host_.menu()) {
            out_ << utf16_to_utf8(m.path) << "  " << hex32(m.id) << "  \"" << utf16_to_utf8(m.text) << "\"";
            if (m.flags || m.icon || !m.group.empty())
                out_ << "  flags " << m.flags << " icon " << m.icon << " group " << utf16_to_utf8(m.group);
            out_ << std::endl;
        }
        return Outcome::Done;
    }
    // Both sides go through plain_text, and a substring match is enough. The first entry in the
    // host's menu order wins, so a short text can pick an earlier entry than the one meant.
    std::u16string text = plain_text(sys::utf8_to_utf16(line.arg));
    for (const auto& m : host_.menu())
        if (plain_text(m.path).find(text) != std::u16string::npos) {
            if (host_.run_menu_command(m.id)) return Outcome::Done;
            out_ << "The menu command was not run." << std::endl;
            return line.failed("the menu command was not run");
        }
    return line.failed("no menu entry holds \"" + line.arg + "\" (\"menu\" lists them)");
}

Outcome Session::fill(Line& line) {
    std::size_t sp = line.arg.find(' ');
    unsigned long field = 0;
    // The field must be 1 to 0xFFFF; anything after the first space, blanks included, is the text.
    if (sp == std::string::npos || !parse_number(line.arg.substr(0, sp), field) || field == 0 || field > 0xFFFF)
        return line.bad("fill needs a field number (from 1) and a text");
    // The driver keeps this answer for a dialog still to come; nothing is filled now.
    driver_.add_fill(static_cast<int>(field), sys::utf8_to_utf16(ui::unescape_line(line.arg.substr(sp + 1))));
    return Outcome::Done;
}

Outcome Session::password(Line& line) {
    if (line.arg.empty()) return line.bad("password needs the password (or use password-file)");
    // The password is taken verbatim, with no unescaping, unlike fill and form values.
    driver_.add_password(sys::utf8_to_utf16(line.arg));
    return Outcome::Done;
}

Outcome Session::password_file(Line& line) {
    std::string path;
    if (line.arg.empty()) return line.bad("password-file needs a file name");
    if (!line.file_name(line.arg, path)) return Outcome::BadUsage;
    // A password is a line, not a file's worth: at most 4 KiB of the first line is read.
    constexpr std::size_t kMaxPasswordBytes = 4096;
    std::ifstream in(path);
    // One byte more than the limit is read, so an overlong line can be told apart. A 5000-byte
    // line reads 4097 bytes, finds no newline and is refused.
    std::string first(kMaxPasswordBytes + 1, '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    // A file that could not be opened reads nothing, so gcount is 0.
    first.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t end = first.find('\n');
    if (end != std::string::npos) first.resize(end);
    if (!in.is_open() || first.size() > kMaxPasswordBytes) {
        // The buffer is zeroed before the failure returns, and again after a success, so the
        // password does not linger in freed memory.
        std::fill(first.begin(), first.end(), '\0');
        return line.failed("cannot read a password (one line of at most 4 KiB) from " + path);
    }
    // A trailing carriage return from a CRLF file is dropped.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    driver_.add_password(sys::utf8_to_utf16(first));
    std::fill(first.begin(), first.end(), '\0');
    return Outcome::Done;
}

Outcome Session::row(Line& line) {
    if (line.arg.empty()) return line.bad("row needs a text of the row to select");
    driver_.add_select(sys::utf8_to_utf16(line.arg));
    return Outcome::Done;
}

Outcome Session::check(Line& line) {
    if (line.arg.empty()) return line.bad("check needs the text of a check box");
    driver_.add_check(sys::utf8_to_utf16(line.arg));
    return Outcome::Done;
}

Outcome Session::form(Line& line) {
    // Without a value the field is emptied.
    std::size_t sp = line.arg.find(' ');
    if (line.arg.empty() || sp == 0) return line.bad("form needs a field name (and a value)");
    // Only the value is unescaped; the field name before the first space is passed verbatim.
    std::string value = sp == std::string::npos ? std::string() : line.arg.substr(sp + 1);
    driver_.add_form(sys::utf8_to_utf16(line.arg.substr(0, sp)), sys::utf8_to_utf16(ui::unescape_line(value)));
    return Outcome::Done;
}

Outcome Session::submit(Line& line) {
    // The argument is passed even when empty.
    driver_.add_submit(sys::utf8_to_utf16(line.arg));
    return Outcome::Done;
}

Outcome Session::clipboard(Line&) {
    std::u16string t = sys::clipboard_text();
    // The count is in UTF-16 code units, so a character outside the Basic Multilingual Plane
    // counts as 2.
    out_ << "[clipboard] " << t.size() << " characters" << std::endl << utf16_to_utf8(t) << std::endl;
    return Outcome::Done;
}

// Gives null, with the line's failure set, when no view is active; otherwise the window GetWindow
// reports.
ui::HWND Session::view_window(Line& line) {
    IHXFView* view = host_.active_view();
    if (!view) {
        line.failed("there is no view (\"menu\" opens one)");
        return nullptr;
    }
    void* w = nullptr;
    view->GetWindow(&w);
    return static_cast<ui::HWND>(w);
}

Outcome Session::view(Line& line) {
    ui::HWND window = view_window(line);
    if (!window) return Outcome::Failed;
    // The rendering is flushed, not ended with a newline.
    out_ << "[view] " << ui::render_window(window) << std::flush;
    return Outcome::Done;
}

Outcome Session::copy(Line& line) {
    if (!view_window(line)) return Outcome::Failed;
    if (host_.message_to_active_view(host_ids::kMessageCopy)) return Outcome::Done;
    out_ << "The view has nothing to copy." << std::endl;
    return line.failed("the view has nothing to copy");
}

namespace {
// The view answers for having taken a preview request, not for having shown
// it: what the person saw tells. The preview was shown when a modal window
// waited for the person and no error box came up (a view that cannot open
// its window says so in one).
class PreviewWatch final : public ui::Driver {
public:
    // Wraps the installed driver and forwards every call to it, only noting what passed by.
    explicit PreviewWatch(std::shared_ptr<ui::Driver> inner) : inner_(std::move(inner)) {}
    int answer(const ui::MessageBoxInfo& box) override {
        // Any box with the error icon marks the preview as not shown.
        if ((box.style & ui::MB_ICONMASK) == ui::MB_ICONERROR) error_ = true;
        return inner_->answer(box);
    }
    void answered(const ui::MessageBoxInfo& box, const ui::MessageBoxOutcome& outcome) override {
        inner_->answered(box, outcome);
    }
    bool idle(ui::HWND modal) override {
        if (modal) waited_ = true;
        return inner_->idle(modal);
    }
    bool shown() const { return waited_ && !error_; }

private:
    std::shared_ptr<ui::Driver> inner_;
    std::atomic<bool> waited_{false}, error_{false};
};
}  // namespace

// preview [PREFIX]: the active view's print preview, its pages also written
// as images when a prefix is given (the preview reads ZRV_PREVIEW_PAGES).
Outcome Session::preview(Line& line) {
    std::string prefix;
    if (!line.file_name(line.arg, prefix)) return Outcome::BadUsage;
    if (!view_window(line)) return Outcome::Failed;
    // The watch is used only when a driver is installed; otherwise only whether the view took the
    // request decides the result.
    std::shared_ptr<ui::Driver> driver = ui::installed_driver();
    auto watch = driver ? std::make_shared<PreviewWatch>(driver) : nullptr;
    if (watch) ui::set_driver(watch);
    // The variable is set only around the request and removed right after, so later previews write
    // no images.
    if (!prefix.empty()) ::setenv("ZRV_PREVIEW_PAGES", prefix.c_str(), 1);
    bool taken = host_.message_to_active_view(host_ids::kMessagePrintPreview);
    if (!prefix.empty()) ::unsetenv("ZRV_PREVIEW_PAGES");
    // The earlier driver is restored before any result is judged.
    if (watch) ui::set_driver(driver);
    if (!taken) return line.failed("the active view has no print preview");
    if (watch && !watch->shown()) {
        out_ << "The print preview was not shown." << std::endl;
        return line.failed("the print preview was not shown");
    }
    out_ << "The print preview was closed." << std::endl;
    return Outcome::Done;
}

// click TEXT: the view's visible button with that text, as a person clicks it.
Outcome Session::click(Line& line) {
    if (line.arg.empty()) return line.bad("click needs the text of a button");
    ui::HWND window = view_window(line);
    if (!window) return Outcome::Failed;
    std::u16string text = plain_text(sys::utf8_to_utf16(line.arg));
    ui::HWND button = nullptr;
    // The callback returns 0 to stop at the first match. Only visible Button windows whose plain
    // text equals the argument exactly are matched.
    ui::EnumChildWindows(window, [&](ui::HWND h) {
        if (ui::class_name(h) == u"Button" && ui::IsWindowVisible(h) && plain_text(ui::window_text(h)) == text) {
            button = h;
            return 0;
        }
        return 1;
    });
    if (!button) return line.failed("the view has no button \"" + line.arg + "\"");
    if (!ui::IsWindowEnabled(button)) {
        out_ << "The button \"" << line.arg << "\" is disabled." << std::endl;
        return line.failed("the button \"" + line.arg + "\" is disabled");
    }
    // The view window gets the command notification a click on this button sends, with the
    // button's control id and BN_CLICKED.
    ui::SendMessageW(window, ui::WM_COMMAND,
                     ui::MAKEWPARAM(static_cast<ui::WORD>(ui::GetDlgCtrlID(button)), ui::BN_CLICKED),
                     reinterpret_cast<ui::LPARAM>(button));
    return Outcome::Done;
}

// select TEXT: the first row of the view's tree that starts with the text.
Outcome Session::select(Line& line) {
    if (line.arg.empty()) return line.bad("select needs the start of a row's text");
    ui::HWND window = view_window(line);
    if (!window) return Outcome::Failed;
    std::u16string text = plain_text(sys::utf8_to_utf16(line.arg));
    bool found = false;
    ui::EnumChildWindows(window, [&](ui::HWND h) {
        // Windows that are not tree views are skipped. The first row, in the first tree, whose
        // plain text starts with the argument is selected as the caret.
        if (ui::class_name(h) != ui::WC_TREEVIEWW) return 1;
        for (const auto& row : ui::tree_view_rows(h))
            if (plain_text(row.text).rfind(text, 0) == 0) {
                ui::SendMessageW(h, ui::TVM_SELECTITEM, ui::TVGN_CARET, reinterpret_cast<ui::LPARAM>(row.item));
                found = true;
                return 0;
            }
        return 1;
    });
    if (!found) return line.failed("no row of the view starts with \"" + line.arg + "\"");
    return Outcome::Done;
}

}  // namespace plotara
