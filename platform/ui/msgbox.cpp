/*
 * Message boxes that are built as real windows but never shown. The box's buttons and default come
 * from its style bits; the owner's root window, or every enabled window of the thread, is
 * disabled; and a "#32770" window with a static text child and one button child per answer is
 * created. The installed driver, or the built-in one that gives no answer, then chooses. An answer
 * the box does not offer falls back to the default button. The windows are re-enabled, the box is
 * destroyed, and the driver is told the outcome. The text helpers turn a box and its outcome into
 * transcript lines and map button names back to ids.
 */
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/ui/driver.h"

namespace ui {
namespace {

// The one table both lookups scan, by id or by name; a name that is not here is reported as its
// number.
constexpr struct {
    int id;
    std::string_view name;
} kButtons[] = {
    {IDOK, "OK"},        {IDCANCEL, "Cancel"}, {IDABORT, "Abort"}, {IDRETRY, "Retry"},
    {IDIGNORE, "Ignore"}, {IDYES, "Yes"},       {IDNO, "No"},      {IDHELP, "Help"},
};

std::string answer_name(int id) {
    std::string_view n = button_name(id);
    // Ids outside the table are written as numbers, for example 8 becomes "8".
    return n.empty() ? std::to_string(id) : std::string(n);
}

// Without a driver of its own, a program's boxes take their default button
// and still leave their transcript on standard error.
class BuiltInDriver : public Driver {
public:
    // 0 means no answer, which MessageBoxExW turns into the default button.
    int answer(const MessageBoxInfo&) override { return 0; }
    void answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) override {
        // The transcript is built as UTF-8 and converted to UTF-16 for the write.
        sys::write_stderr(sys::utf8_to_utf16(message_box_block(box, outcome)));
    }
};

}  // namespace

bool MessageBoxInfo::offers(int answer) const {
    return std::find(buttons.begin(), buttons.end(), answer) != buttons.end();
}

std::vector<int> message_box_buttons(UINT style) {
    // Only the low four bits count; type values 6 to 15 fall through to a lone OK button.
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int message_box_default_button(UINT style) {
    std::vector<int> buttons = message_box_buttons(style);
    // The default bits shifted down give a zero-based index: MB_DEFBUTTON2 gives 1, the second
    // button. MB_DEFBUTTON3 on MB_YESNO gives 2, which is out of range, so the default is the
    // first button, IDYES.
    std::size_t n = (style & MB_DEFMASK) >> 8;
    return n < buttons.size() ? buttons[n] : buttons.front();
}

std::string_view button_name(int id) {
    for (const auto& b : kButtons)
        if (b.id == id) return b.name;
    return {};
}

int answer_from_word(std::string_view word) {
    // Blanks are trimmed at both ends and the comparison ignores case, so " yes\n" gives IDYES and
    // "help" gives IDHELP.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!word.empty() && blank(word.front())) word.remove_prefix(1);
    while (!word.empty() && blank(word.back())) word.remove_suffix(1);
    for (const auto& b : kButtons) {
        if (b.name.size() != word.size()) continue;
        if (std::equal(word.begin(), word.end(), b.name.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
            }))
            return b.id;
    }
    return 0;
}

std::string message_box_heading(const MessageBoxInfo& box) {
    std::u16string caption;
    for (std::size_t i = 0; i < box.caption.size(); ++i) {
        char16_t c = box.caption[i];
        // The CR of a CR LF pair is skipped, so the pair becomes a single blank; a lone CR or LF
        // also becomes a blank.
        if (c == u'\r' && i + 1 < box.caption.size() && box.caption[i + 1] == u'\n') continue;
        caption += (c == u'\r' || c == u'\n') ? u' ' : c;
    }
    std::string out = "[message box] " + sys::utf16_to_utf8(caption) + "\n";
    std::u16string_view text = box.text;
    // Splits on LF and drops a trailing CR. "a\r\nb\n" gives the lines "a", "b" and an empty last
    // line; empty text gives no lines at all.
    while (!text.empty()) {
        std::size_t end = text.find(u'\n');
        std::u16string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        out += "  " + sys::utf16_to_utf8(line) + "\n";
        if (end == std::u16string_view::npos) break;
        text.remove_prefix(end + 1);
        if (text.empty()) out += "  \n";  // the text ends with a line break: its last line is empty
    }
    return out;
}

std::string message_box_answer_line(const MessageBoxOutcome& outcome) {
    std::string line = "  -> " + answer_name(outcome.result);
    // A Given answer gets no suffix.
    if (outcome.source == AnswerSource::NoAnswer) line += " (default)";
    if (outcome.source == AnswerSource::NotOffered)
        line += " (default; " + answer_name(outcome.given) + " is not offered)";
    return line + "\n";
}

std::string message_box_block(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) {
    return message_box_heading(box) + message_box_answer_line(outcome);
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    return MessageBoxExW(owner, text, caption, type, 0);
}

int MessageBoxExW(HWND owner, const char16_t* text, const char16_t* caption, UINT type, WORD languageId) {
    // A null owner is allowed and makes the box ownerless.
    if (owner && !IsWindow(owner)) {
        sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    MessageBoxInfo box;
    box.owner = owner;
    box.caption = caption ? caption : u"Error";
    box.text = text ? text : u"";
    box.style = type;
    box.languageId = languageId;
    box.buttons = message_box_buttons(type);
    box.defaultButton = message_box_default_button(type);

    // The box is modal over its owner, or over the whole thread; the windows
    // are disabled before the box exists so that it is never among them.
    HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    std::vector<HWND> disabled;
    // Task-modal boxes disable every enabled window of the thread. Otherwise only the owner's root
    // is disabled, and only when it was enabled, so a window that was already disabled stays so
    // afterwards.
    if ((type & MB_MODEMASK) == MB_TASKMODAL) {
        EnumThreadWindows(GetCurrentThreadId(), [&](HWND w) {
            if (IsWindowEnabled(w)) {
                EnableWindow(w, FALSE);
                disabled.push_back(w);
            }
            return TRUE;
        });
    } else if (root && IsWindowEnabled(root)) {
        EnableWindow(root, FALSE);
        disabled.push_back(root);
    }

    box.window = CreateWindowExW(0, u"#32770", box.caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                 root);
    CreateWindowExW(0, u"Static", box.text.c_str(), WS_CHILD | WS_VISIBLE, box.window, MESSAGE_BOX_TEXT_ID);
    for (int b : box.buttons) {
        std::u16string name = sys::utf8_to_utf16(button_name(b));
        CreateWindowExW(0, u"Button", name.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, box.window, b);
    }

    // Created once and never freed; it is used whenever no driver is installed.
    static Driver* builtIn = new BuiltInDriver;
    std::shared_ptr<Driver> installed = installed_driver();
    Driver& driver = installed ? *installed : *builtIn;

    MessageBoxOutcome outcome;
    // The driver sees the box after its windows exist and the others have been disabled.
    outcome.given = driver.answer(box);
    if (outcome.given == 0) {
        outcome.source = AnswerSource::NoAnswer;
        outcome.result = box.defaultButton;
    } else if (!box.offers(outcome.given)) {
        outcome.source = AnswerSource::NotOffered;
        outcome.result = box.defaultButton;
    } else {
        outcome.source = AnswerSource::Given;
        outcome.result = outcome.given;
    }

    // Only windows this call disabled, and that still exist, are enabled again.
    for (HWND w : disabled)
        if (IsWindow(w)) EnableWindow(w, TRUE);
    DestroyWindow(box.window);
    // Called after the box is destroyed, so box.window no longer names a window here.
    driver.answered(box, outcome);
    return outcome.result;
}

}  // namespace ui
