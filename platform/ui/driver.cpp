/*
 * Implements the drivers that act for a person at modal dialogs and message boxes. set_driver and
 * installed_driver hold one process-wide driver under a lock. The modal loop calls idle(modal),
 * which returns true after acting and false when it did nothing, and it calls answer and answered
 * for each box. TerminalDriver prints each dialog and asks at a terminal for fields, form values,
 * a row and a button. AnswersDriver plays queued answers, texts, passwords, check boxes, a row and
 * form values, consults an optional TerminalDriver, and falls back on OK, Cancel and the other
 * buttons. ScriptedDriver runs condition and action steps in order with a per-step timeout,
 * recording boxes and failures.
 */
#include "platform/ui/driver.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "platform/sys/codepage.h"
#include "platform/ui/detail.h"
#include "platform/ui/edit.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/page.h"
#include "platform/ui/render.h"

namespace ui {
namespace {

// The current driver and the lock that guards swapping and reading it.
struct Installed {
    std::mutex lock;
    std::shared_ptr<Driver> driver;
};

Installed& installed() {
    // Made on the heap and never deleted, so it stays valid even during destructors that run at
    // exit.
    static Installed* i = new Installed;
    return *i;
}

// " Yes \n" becomes "yes"; only ASCII-range case folding applies, through std::tolower.
std::string trim_lower(std::string s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && blank(static_cast<unsigned char>(s[start]))) ++start;
    s.erase(0, start);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "Yes, No or Cancel"
std::string button_list(const MessageBoxInfo& box) {
    std::string list;
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        // For three buttons, index 1 adds ", " and index 2 adds " or ", giving "Yes, No or
        // Cancel".
        if (i) list += i + 1 == box.buttons.size() ? " or " : ", ";
        list += button_name(box.buttons[i]);
    }
    return list;
}

std::string quoted(const std::u16string& s) { return "\"" + sys::utf16_to_utf8(s) + "\""; }

struct Control {
    HWND hwnd;
    int id;
    std::u16string cls, text;
};

// A dialog's visible controls, in creation order.
std::vector<Control> visible_controls(HWND dialog) {
    std::vector<Control> controls;
    EnumChildWindows(dialog, [&](HWND h) {
        if (IsWindowVisible(h)) controls.push_back({h, GetDlgCtrlID(h), class_name(h), window_text(h)});
        return 1;
    });
    return controls;
}

// Turns the terminal's echo off for its life when asked to and standard
// input is a terminal.
class EchoOff {
public:
    // Echo is turned off only when it is wanted, standard input is a terminal and the current
    // settings could be read. TCSAFLUSH also drops input that was typed but not yet read.
    explicit EchoOff(bool wanted) {
        if (wanted && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // active_ is set only when the change took effect, so the destructor restores only
            // settings it actually changed.
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

// Presses a dialog's button as a click would, and says so in the transcript.
void press(std::ostream& out, HWND dialog, HWND button) {
    // The transcript line is flushed before the message is sent, so it comes before anything the
    // click itself prints.
    out << "  -> " << sys::utf16_to_utf8(window_text(button)) << std::endl;
    // The control id goes in the low word and BN_CLICKED in the high word, with the button's
    // handle in lParam. The id is cast to WORD, so only its low 16 bits are sent.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// The list a person picks rows in: the dialog's first visible list view.
HWND first_list_view(HWND dialog) {
    for (const Control& c : visible_controls(dialog))
        if (c.cls == WC_LISTVIEWW) return c.hwnd;
    return nullptr;
}

// "1: Alice | a@x | OK" for row 0.
std::string numbered_row(std::size_t row, const std::vector<std::u16string>& cells) {
    return std::to_string(row + 1) + ": " + list_row_text(cells);
}

}  // namespace

std::shared_ptr<Driver> set_driver(std::shared_ptr<Driver> driver) {
    std::lock_guard g(installed().lock);
    // Returns the driver that was installed before, so a caller can put it back later.
    return std::exchange(installed().driver, std::move(driver));
}

std::shared_ptr<Driver> installed_driver() {
    std::lock_guard g(installed().lock);
    return installed().driver;
}

// Drops '&' and '.', lowers only A to Z, and strips trailing spaces, so "&Save..." becomes "save".
// Leading spaces are kept.
std::u16string plain_text(std::u16string_view s) {
    std::u16string r;
    for (char16_t c : s)
        if (c != u'&' && c != u'.') r += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    while (!r.empty() && r.back() == u' ') r.pop_back();
    return r;
}

// Only a backslash followed by 'n' becomes a newline: "a\nb" typed literally gives two lines,
// while any other backslash is kept as it is.
std::string unescape_line(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            r += '\n';
            ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

// ---- terminal ----

TerminalDriver::TerminalDriver(std::istream& in, std::ostream& out) : in_(in), out_(out) {
    // While a dialog is busy, its text is shown again at most once a second, and only when it has
    // changed.
    busy_.set_live(std::chrono::seconds(1));
}

// Asks until the line names a button, either by its full name or by its first letter. When two
// buttons share a first letter, the one listed first in box.buttons wins; for example, "n" picks
// No from Yes, No or Cancel.
int TerminalDriver::answer(const MessageBoxInfo& box) {
    std::lock_guard g(lock_);
    out_ << message_box_heading(box);
    const std::string list = button_list(box);
    for (;;) {
        out_ << "  Answer " << list << ": " << std::flush;
        std::string line;
        if (!std::getline(in_, line)) {
            out_ << "\n";
            // At the end of input no button is chosen, and the box gets 0.
            return 0;
        }
        std::string word = trim_lower(line);
        // Enter alone presses the default button, as it does on a desktop.
        if (word.empty()) return box.defaultButton;
        for (int b : box.buttons) {
            std::string name = trim_lower(std::string(button_name(b)));
            if (word == name || (word.size() == 1 && word[0] == name[0])) return b;
        }
        out_ << "  Please answer " << list << ".\n";
    }
}

void TerminalDriver::answered(const MessageBoxInfo&, const MessageBoxOutcome& outcome) {
    std::lock_guard g(lock_);
    out_ << message_box_answer_line(outcome) << std::flush;
}

// Fields are numbered from 1 and only typing fields are counted, so the numbers in skip are the
// ones AnswersDriver records when it fills fields.
void TerminalDriver::ask_fields(HWND dialog, const std::vector<int>& skip) {
    std::lock_guard g(lock_);
    int field = 0;
    for (const Control& c : visible_controls(dialog)) {
        if (!is_typing_field(c.hwnd)) continue;
        ++field;
        if (std::find(skip.begin(), skip.end(), field) != skip.end()) continue;
        const bool secret = is_password_edit(c.hwnd);
        if (secret)
            out_ << "  Field " << field << " (password; empty keeps it): " << std::flush;
        else
            out_ << "  Field " << field << " (empty keeps \"" << sys::utf16_to_utf8(window_text(c.hwnd)) << "\"): "
                 << std::flush;
        std::string line;
        bool got = false;
        {
            // A password typed at a terminal is not echoed.
            EchoOff quiet(secret && &in_ == &std::cin);
            got = static_cast<bool>(std::getline(in_, line));
            if (quiet.active()) out_ << "\n";
        }
        // An empty line keeps the field's current text; "\n" in the line becomes a newline in the
        // field.
        if (got && !line.empty()) type_text(c.hwnd, sys::utf8_to_utf16(unescape_line(line)));
        // The typed characters are overwritten with zeros before the string is reused or
        // destroyed.
        std::fill(line.begin(), line.end(), '\0');
    }
}

// Submit and image fields become the choices for submitting, named by name or else by value.
// Hidden fields and names in skip are not asked for. The page is read before the lock is taken.
TerminalDriver::PageAnswer TerminalDriver::ask_page(HWND dialog, std::set<std::u16string> skip) {
    Page* page = find_page(dialog);
    if (!page || !page->loaded()) return PageAnswer::NoPage;
    std::vector<PageField> fields = page->fields();
    std::vector<std::u16string> buttons;
    std::lock_guard g(lock_);
    out_ << "  The page's form:" << std::endl;
    for (const PageField& f : fields) {
        if (f.type == u"submit" || f.type == u"image") {
            buttons.push_back(f.name.empty() ? f.value : f.name);
            continue;
        }
        if (f.type == u"hidden" || skip.count(f.name)) continue;
        out_ << "  " << sys::utf16_to_utf8(f.name) << " (" << sys::utf16_to_utf8(f.type) << "; empty keeps \""
             << sys::utf16_to_utf8(f.value) << "\"): " << std::flush;
        std::string line;
        // When input ends partway through the form, the fields already set keep their new values.
        if (!std::getline(in_, line)) return PageAnswer::Left;
        if (!line.empty() && !page->set_field(f.name, sys::utf8_to_utf16(unescape_line(line))))
            out_ << "  (the field " << sys::utf16_to_utf8(f.name) << " is gone)" << std::endl;
    }
    std::string names;
    for (const auto& b : buttons) names += (names.empty() ? "" : ", ") + sys::utf16_to_utf8(b);
    out_ << "  Submit with? (" << names << (names.empty() ? "" : "; ") << "empty submits, - does not) " << std::flush;
    std::string line;
    // A line of "-" leaves the page unsubmitted. An empty line reaches submit as an empty name.
    if (!std::getline(in_, line) || line == "-") return PageAnswer::Left;
    if (!page->submit(sys::utf8_to_utf16(line))) {
        out_ << "  (nothing to submit with \"" << line << "\")" << std::endl;
        return PageAnswer::Left;
    }
    out_ << "  -> submit " << line << std::endl;
    return PageAnswer::Submitted;
}

// Offers only the dialog's visible, enabled "Button" controls. The answer matches by prefix, so
// "sa" picks "&Save...". The first such control in creation order wins, and the end of input gives
// null.
HWND TerminalDriver::ask_button(HWND dialog) {
    std::lock_guard g(lock_);
    std::vector<Control> buttons;
    for (const Control& c : visible_controls(dialog))
        if (c.cls == u"Button" && IsWindowEnabled(c.hwnd)) buttons.push_back(c);
    std::string names;
    for (const Control& c : buttons) names += (names.empty() ? "" : ", ") + sys::utf16_to_utf8(c.text);
    for (;;) {
        out_ << "  Which button? (" << names << ") " << std::flush;
        std::string line;
        if (!std::getline(in_, line)) return nullptr;
        std::u16string wanted = plain_text(sys::utf8_to_utf16(line));
        for (const Control& c : buttons) {
            // Enter alone presses OK, the button a dialog's Enter key sends.
            if (wanted.empty() ? GetDlgCtrlID(c.hwnd) == IDOK : plain_text(c.text).rfind(wanted, 0) == 0) return c.hwnd;
        }
        // A word that names none of them is no choice: another button must not be pressed for it.
        out_ << (wanted.empty() ? "  This dialog has no OK button; please name one.\n"
                                : "  Please name one of the buttons.\n");
    }
}

// Prints each row numbered from 1 and accepts only a number in range. "3" with five rows selects
// index 2, while "0" or "6" is asked again. An empty line or the end of input keeps the current
// selection.
TerminalDriver::RowAnswer TerminalDriver::ask_row(HWND dialog) {
    HWND list = first_list_view(dialog);
    std::vector<std::vector<std::u16string>> rows = list_view_rows(list);
    if (rows.empty()) return RowAnswer::NoRows;
    std::size_t chosen = 0;
    {
        std::lock_guard g(lock_);
        for (std::size_t i = 0; i < rows.size(); ++i) out_ << "  " << numbered_row(i, rows[i]) << "\n";
        for (;;) {
            out_ << "  Row (number, empty keeps the selection): " << std::flush;
            std::string line;
            if (!std::getline(in_, line)) {
                out_ << "\n";
                return RowAnswer::Kept;
            }
            line = trim_lower(line);
            if (line.empty()) return RowAnswer::Kept;
            // Digits only and fewer than 10 of them keep the value below 10^9, so stoul cannot
            // throw.
            if (line.find_first_not_of("0123456789") == std::string::npos && line.size() < 10) {
                chosen = std::stoul(line);
                if (chosen >= 1 && chosen <= rows.size()) break;
            }
            out_ << "  Please answer a number from 1 to " << rows.size() << ".\n";
        }
        out_ << "  -> select " << numbered_row(chosen - 1, rows[chosen - 1]) << std::endl;
    }
    // Unlocked: the dialog may show a box when it hears of the selection.
    return select_list_row(list, static_cast<int>(chosen - 1)) ? RowAnswer::Selected : RowAnswer::Kept;
}

// The clock restarts each time the dialog changes. It is too soon for time_ after first sight, and
// after that for as long as the dialog's page exists but has not loaded, up to 20 s from first
// sight.
bool Reaction::too_soon(HWND dialog) {
    constexpr auto kPageLoadWait = std::chrono::seconds(20);
    const auto now = std::chrono::steady_clock::now();
    if (dialog != dialog_) {
        dialog_ = dialog;
        since_ = now;
    }
    if (now - since_ < time_) return true;
    const Page* page = find_page(dialog);
    return page && !page->loaded() && now - since_ < kPageLoadWait;
}

void Submitted::mark(HWND dialog) {
    dialog_ = dialog;
    at_ = std::chrono::steady_clock::now();
}

// True for 10 s after mark, and only for the same dialog, giving a submitted page time to
// navigate.
bool Submitted::waiting(HWND dialog) const {
    constexpr auto kNavigationWait = std::chrono::seconds(10);
    return dialog == dialog_ && std::chrono::steady_clock::now() - at_ < kNavigationWait;
}

// State is kept per dialog. While the dialog is busy, this waits up to limit_, showing its text
// again whenever live_ has passed and the text has changed. Once limit_ passes, it gives up on
// that dialog for good. The first call after a busy spell prints the dialog once more and returns
// false.
bool BusyWait::waiting(HWND dialog, std::ostream& out) {
    if (dialog != dialog_) {
        dialog_ = dialog;
        since_.reset();
        givenUp_ = false;
        // The driver has just written it out.
        shown_ = render_window(dialog);
        shownAt_ = std::chrono::steady_clock::now();
    }
    // After giving up, a dialog that is still busy counts as idle, so the driver goes on to answer
    // it.
    const bool busy = is_window_busy(dialog) && !givenUp_;
    if (busy) {
        const auto now = std::chrono::steady_clock::now();
        if (!since_) since_ = now;
        if (live_ && now - shownAt_ >= *live_) {
            std::string text = render_window(dialog);
            if (text != shown_) {
                out << "[dialog] " << text << std::flush;
                shown_ = std::move(text);
                shownAt_ = now;
            }
        }
        if (now - *since_ < limit_) return true;
        givenUp_ = true;
        out << "  -> (stopped waiting for the dialog's work)\n";
    }
    // since_ is set only if a busy spell was seen, so a dialog that was never busy is not printed
    // a second time.
    if (since_) {
        since_.reset();
        out << "[dialog] " << render_window(dialog) << std::flush;
    }
    return false;
}

// On first sight this shows the dialog, then asks for its fields and its page. It then waits for a
// submit to navigate and for the dialog's work to finish, offers its rows once, and finally asks
// for a button. Each ask_* method takes lock_ itself, so each is called with the lock released.
bool TerminalDriver::idle(HWND modal) {
    if (!modal || !IsWindow(modal)) return false;
    bool first = false, askRow = false;
    {
        std::lock_guard g(lock_);
        // A new dialog is neither shown nor answered until the reaction time, and any page load,
        // has passed.
        if (shown_ != modal && reaction_.too_soon(modal)) return false;
        if (shown_ != modal) {
            shown_ = modal;
            rowAsked_ = false;
            pageAsked_ = false;
            first = true;
            out_ << "[dialog] " << render_window(modal) << std::flush;
        }
        askRow = !rowAsked_;
    }
    if (first) ask_fields(modal, {});
    if (first && ask_page(modal) == PageAnswer::Submitted) {
        std::lock_guard g(lock_);
        submitted_.mark(modal);
        return true;
    }
    {
        std::lock_guard g(lock_);
        if (submitted_.waiting(modal)) return false;
    }
    {
        std::lock_guard g(lock_);
        if (busy_.waiting(modal, out_)) return false;
    }
    if (askRow) {
        RowAnswer a = ask_row(modal);
        std::lock_guard g(lock_);
        // When there are no rows, rowAsked_ stays false, so a list that fills later is still
        // offered.
        rowAsked_ = a != RowAnswer::NoRows;
        // The loop runs the dialog's answer to the selection before a button is asked for.
        if (a == RowAnswer::Selected) return true;
    }
    if (HWND button = ask_button(modal)) {
        press(out_, modal, button);
        return true;
    }
    bool ended = false;
    {
        std::lock_guard g(lock_);
        // The stream fails only after input has ended, which is the only case where the dialog is
        // cancelled. Otherwise the same dialog is asked again.
        ended = !in_;
        if (ended) out_ << "\n  -> (closed)" << std::endl;
    }
    // A line that named no button is asked again when the loop looks again.
    if (ended) EndDialog(modal, IDCANCEL);
    return true;
}

// ---- answers ----

AnswersDriver::AnswersDriver(std::ostream& transcript, std::istream* person) : out_(transcript) {
    // The person writes to the same transcript as the scripted answers, so both appear in one
    // record.
    if (person) person_ = std::make_unique<TerminalDriver>(*person, transcript);
    // A person watches the dialog's work as it goes.
    if (person) busy_.set_live(std::chrono::seconds(1));
}

void AnswersDriver::add_answer(int answer) {
    std::lock_guard g(lock_);
    answers_.push_back({answer, {}});
}

namespace {
// The button text used for matching is the plain text without leading spaces, so "  &Yes" gives
// "yes". The id comes from the original word, and a blank word is refused.
std::optional<std::pair<int, std::u16string>> answer_of(std::string_view word) {
    std::u16string text = plain_text(sys::utf8_to_utf16(std::string(word)));
    while (!text.empty() && text.front() == u' ') text.erase(text.begin());
    if (text.empty()) return std::nullopt;
    return std::pair{answer_from_word(word), text};
}
}  // namespace

// Appended behind every earlier answer; add_next_answer queues in next_, which is always used up
// first.
bool AnswersDriver::add_answer(std::string_view word) {
    auto a = answer_of(word);
    if (!a) return false;
    std::lock_guard g(lock_);
    answers_.push_back({a->first, std::move(a->second)});
    return true;
}

bool AnswersDriver::add_next_answer(std::string_view word) {
    auto a = answer_of(word);
    if (!a) return false;
    std::lock_guard g(lock_);
    next_.push_back({a->first, std::move(a->second)});
    return true;
}

void AnswersDriver::add_fill(int field, std::u16string text) {
    std::lock_guard g(lock_);
    fills_.emplace_back(field, std::move(text));
}

void AnswersDriver::set_reaction_time(std::chrono::milliseconds time) {
    std::lock_guard g(lock_);
    reaction_.set(time);
}

void AnswersDriver::add_password(std::u16string password) {
    std::lock_guard g(lock_);
    passwords_.push_back(std::move(password));
}

void AnswersDriver::add_check(std::u16string text) {
    std::lock_guard g(lock_);
    checks_.push_back(std::move(text));
}

void AnswersDriver::add_select(std::u16string text) {
    std::lock_guard g(lock_);
    select_ = std::move(text);
}

void AnswersDriver::set_select_wait(std::chrono::milliseconds wait) {
    std::lock_guard g(lock_);
    selectWait_ = wait;
}

std::size_t AnswersDriver::remaining() const {
    std::lock_guard g(lock_);
    return next_.size() + answers_.size();
}

// next_ is drained before answers_, and only each answer's id is used for a box. asked_ records
// who answered, so answered() writes the matching transcript line. The lock is released before
// asking the person, because that call waits for input.
int AnswersDriver::answer(const MessageBoxInfo& box) {
    std::unique_lock g(lock_);
    asked_ = false;
    for (auto* q : {&next_, &answers_})
        if (!q->empty()) {
            int a = q->front().id;
            q->pop_front();
            return a;
        }
    if (!person_) return 0;
    asked_ = true;
    g.unlock();
    return person_->answer(box);
}

void AnswersDriver::answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) {
    std::lock_guard g(lock_);
    // A person's answer gets the terminal's short answer line; a scripted answer is written out in
    // full, as the whole box with its outcome.
    if (asked_)
        person_->answered(box, outcome);
    else
        out_ << message_box_block(box, outcome) << std::flush;
}

void AnswersDriver::add_form(std::u16string name, std::u16string value) {
    std::lock_guard g(lock_);
    forms_.emplace_back(std::move(name), std::move(value));
}

void AnswersDriver::add_submit(std::u16string button) {
    std::lock_guard g(lock_);
    submit_ = std::move(button);
}

// Controls are collected before the lock is taken. On first sight the script's texts, passwords
// and check boxes are applied, and any pending row is taken. Then a row is matched, the dialog is
// printed, the person fills the remaining fields, and the page gets its form values and submit.
// After the waits, one queued answer is pressed, or the person's choice, or the fallback order.
bool AnswersDriver::idle(HWND modal) {
    if (!modal || !IsWindow(modal)) return false;
    std::vector<Control> controls = visible_controls(modal);
    std::unique_lock g(lock_);
    if (shownDialog_ != modal && reaction_.too_soon(modal)) return false;
    const bool first = shownDialog_ != modal;
    std::vector<int> filled;
    bool typing = false;
    if (first) {
        shownDialog_ = modal;
        pressed_.clear();
        // A row set by add_select goes to the first dialog seen after it was set, and only to that
        // one.
        selecting_ = std::exchange(select_, std::nullopt);
        selectSince_ = std::chrono::steady_clock::now();
        // A scripted row means the person is never asked for one in this dialog.
        rowAsked_ = selecting_.has_value();
        // The script's texts go into the edit fields before the person looks.
        int field = 0;
        for (const Control& c : controls) {
            if (!is_typing_field(c.hwnd)) continue;
            ++field;
            // Several texts may share a field number, in which case each is typed and the number
            // goes into filled more than once.
            for (const auto& [n, text] : fills_)
                if (n == field) {
                    filled.push_back(field);
                    type_text(c.hwnd, text);
                }
            // Each password field shown takes the next queued password.
            if (!passwords_.empty() && is_password_edit(c.hwnd) &&
                std::find(filled.begin(), filled.end(), field) == filled.end()) {
                filled.push_back(field);
                type_text(c.hwnd, passwords_.front());
                // The stored password is overwritten with zeros before it is removed from the
                // queue.
                std::fill(passwords_.front().begin(), passwords_.front().end(), u'\0');
                passwords_.pop_front();
            }
        }
        // A dialog without a field to type into (one that lists keys, say)
        // leaves the texts to the dialog it opens.
        typing = field > 0;
        // Matching ignores '&' and is a case-sensitive substring test, so "Remember" matches
        // "&Remember me". Only unchecked boxes are clicked. A wanted text found in no box stays
        // queued for later dialogs.
        std::vector<std::u16string> unmatched;
        for (const auto& want : checks_) {
            bool found = false;
            for (const Control& c : controls) {
                if (!is_check_box(c.hwnd)) continue;
                std::u16string plain = window_text(c.hwnd);
                plain.erase(std::remove(plain.begin(), plain.end(), u'&'), plain.end());
                if (plain.find(want) == std::u16string::npos) continue;
                found = true;
                if (SendMessageW(c.hwnd, BM_GETCHECK, 0, 0) != BST_CHECKED) SendMessageW(c.hwnd, BM_CLICK, 0, 0);
            }
            if (!found) unmatched.push_back(want);
        }
        checks_ = std::move(unmatched);
    }
    // The script's row, as soon as one matches; its line follows the dialog's text.
    std::string selected;
    bool matched = false;
    if (selecting_) {
        HWND list = first_list_view(modal);
        std::vector<std::vector<std::u16string>> rows = list_view_rows(list);
        // The first row with any cell containing the text is chosen, and matched ends both loops.
        for (std::size_t i = 0; i < rows.size() && !matched; ++i)
            for (const std::u16string& cell : rows[i])
                if (cell.find(*selecting_) != std::u16string::npos) {
                    matched = true;
                    // Unlocked: the dialog may show a box when it hears of the selection.
                    g.unlock();
                    // When the selection fails, selecting_ stays set, so later calls try again
                    // until selectWait_ runs out.
                    if (select_list_row(list, static_cast<int>(i))) selected = numbered_row(i, rows[i]);
                    g.lock();
                    break;
                }
    }
    if (first) {
        out_ << "[dialog] " << render_window(modal) << std::flush;
        // The person is not asked for the fields the script has just filled.
        if (person_) person_->ask_fields(modal, filled);
        // The texts are used up only by a dialog that has typing fields; otherwise they wait for
        // the next one.
        if (typing) fills_.clear();
        if (Page* page = find_page(modal); page && page->loaded()) {
            if (int n = page->refused_windows())
                out_ << "  (the page asked for " << n << " new window" << (n == 1 ? "" : "s") << ": refused)" << std::endl;
            // The script's values go into the form, then the person's, then the submit.
            std::set<std::u16string> given;
            // The form values are taken out, so they go to this page only once. Their names are
            // passed to the person, who is then not asked for them.
            for (const auto& [name, value] : std::exchange(forms_, {})) {
                given.insert(name);
                g.unlock();
                const bool set = page->set_field(name, value);
                g.lock();
                out_ << "  -> " << (set ? "form " : "(no form field ") << sys::utf16_to_utf8(name)
                     << (set ? ": " + sys::utf16_to_utf8(value) : ")") << std::endl;
            }
            // A scripted submit button takes precedence, and the person is asked about the page
            // only when there is none.
            std::optional<std::u16string> button = std::exchange(submit_, std::nullopt);
            if (button) {
                g.unlock();
                const bool pressed = page->submit(*button);
                g.lock();
                out_ << "  -> " << (pressed ? "submit " : "(nothing to submit with ") << sys::utf16_to_utf8(*button)
                     << (pressed ? "" : ")") << std::endl;
                if (pressed) submitted_.mark(modal);
            } else if (person_) {
                g.unlock();
                const bool submitted = person_->ask_page(modal, given) == TerminalDriver::PageAnswer::Submitted;
                g.lock();
                if (submitted) submitted_.mark(modal);
            }
        }
    }
    // For 10 s after a submit the dialog is left alone, so its page can navigate.
    if (submitted_.waiting(modal)) return false;
    if (!selected.empty()) {
        selecting_.reset();
        out_ << "  -> select " << selected << std::endl;
        // The loop runs the dialog's answer to the selection before a button is pressed.
        return true;
    }
    if (selecting_) {
        // The row is retried until selectWait_ has passed since first sight. The report then reads
        // "cannot select" when a row matched but the selection failed, and "no row matches"
        // otherwise.
        if (std::chrono::steady_clock::now() - selectSince_ < selectWait_) return false;
        out_ << "  -> (" << (matched ? "cannot select " : "no row matches ") << sys::utf16_to_utf8(*selecting_) << ")"
             << std::endl;
        selecting_.reset();
    }
    if (busy_.waiting(modal, out_)) return false;
    if (person_ && !rowAsked_) {
        g.unlock();
        TerminalDriver::RowAnswer a = person_->ask_row(modal);
        g.lock();
        rowAsked_ = a != TerminalDriver::RowAnswer::NoRows;
        if (a == TerminalDriver::RowAnswer::Selected) return true;
    }
    // Returns the enabled "Button" control with that id, or null.
    auto usable = [&](int id) -> const Control* {
        for (const Control& c : controls)
            if (c.cls == u"Button" && c.id == id && IsWindowEnabled(c.hwnd)) return &c;
        return nullptr;
    };
    // The button the answer names: by its text, else by the box answer's id.
    auto named = [&](const Answer& a) -> const Control* {
        for (const Control& c : controls) {
            if (c.cls != u"Button" || is_check_box(c.hwnd) || a.button.empty()) continue;
            const std::u16string text = plain_text(window_text(c.hwnd));
            const std::size_t at = text.find(a.button);
            const bool whole_words = at != std::u16string::npos && (at == 0 || text[at - 1] == u' ') &&
                                     at + a.button.size() == text.size();
            if (text == a.button || whole_words) return &c;
        }
        for (const Control& c : controls)
            if (c.cls == u"Button" && a.id != 0 && c.id == a.id) return &c;
        return nullptr;
    };
    const Control* press_it = nullptr;
    // Exactly one queued answer is used per call. When its button is missing or disabled, the
    // answer is dropped with a transcript line, and the choice passes to the person or the
    // fallback order.
    for (auto* q : {&next_, &answers_})
        if (!q->empty()) {
            const Answer a = q->front();
            q->pop_front();
            const Control* c = named(a);
            if (c && IsWindowEnabled(c->hwnd))
                press_it = c;
            else
                out_ << "  -> (" << sys::utf16_to_utf8(a.button) << (c ? " stayed disabled)" : " is not there)")
                     << std::endl;
            break;
        }
    HWND chosen = press_it ? press_it->hwnd : nullptr;
    if (!chosen && person_) chosen = person_->ask_button(modal);
    // Otherwise OK, Cancel, then the other buttons, none twice.
    if (!chosen) {
        // Each id is pressed at most once per dialog through pressed_, so a repeated IDOK or
        // IDCANCEL in order is skipped. For example, with OK disabled, Cancel is pressed first,
        // and a second call moves on to the next button.
        std::vector<int> order = {IDOK, IDCANCEL};
        for (const Control& c : controls)
            if (c.cls == u"Button" && !is_check_box(c.hwnd)) order.push_back(c.id);
        for (int id : order)
            if (std::find(pressed_.begin(), pressed_.end(), id) == pressed_.end() && (press_it = usable(id))) break;
        if (press_it) {
            pressed_.push_back(press_it->id);
            chosen = press_it->hwnd;
        }
    }
    // With nothing left to press, the dialog is cancelled so the loop can move on.
    if (!chosen) {
        out_ << "  -> (closed)" << std::endl;
        g.unlock();
        EndDialog(modal, IDCANCEL);
        return true;
    }
    // The click may run dialog code that shows a box, and answer() for that box takes lock_, so
    // the lock is released first.
    g.unlock();
    press(out_, modal, chosen);
    return true;
}

// ---- scripted ----

namespace script {

// Fields in order are kind, caption, id and text; unused ones are zero or empty.
Condition window_shown(std::u16string caption) {
    return {Condition::Kind::WindowShown, std::move(caption), 0, {}};
}
Condition control_enabled(std::u16string caption, int id) {
    return {Condition::Kind::ControlEnabled, std::move(caption), id, {}};
}
Condition control_text(std::u16string caption, int id, std::u16string text) {
    return {Condition::Kind::ControlText, std::move(caption), id, std::move(text)};
}
Condition message_box(std::u16string caption, std::u16string textPart) {
    return {Condition::Kind::MessageBox, std::move(caption), 0, std::move(textPart)};
}

// Fields in order are kind, control id, text and result.
Action nothing() { return {Action::Kind::Nothing, 0, {}, 0}; }
Action set_text(int id, std::u16string text) { return {Action::Kind::SetText, id, std::move(text), 0}; }
Action click(int id) { return {Action::Kind::Click, id, {}, 0}; }
Action answer(int result) { return {Action::Kind::Answer, 0, {}, result}; }
Action end_dialog(INT_PTR result) { return {Action::Kind::EndDialog, 0, {}, result}; }

std::string describe(const Condition& c) {
    std::string control = "control " + std::to_string(c.id) + " of window " + quoted(c.caption);
    switch (c.kind) {
    case Condition::Kind::WindowShown:
        return "window " + quoted(c.caption) + " shown";
    case Condition::Kind::ControlEnabled:
        return control + " enabled";
    case Condition::Kind::ControlText:
        return control + " reading " + quoted(c.text);
    case Condition::Kind::MessageBox:
        return "message box " + quoted(c.caption) + " with text containing " + quoted(c.text);
    }
    // Reached only with a kind outside the listed ones, which gives an empty description.
    return {};
}

}  // namespace script

// A message-box condition must be paired with an Answer, and an Answer only with a message-box
// condition. Any other pairing throws before the step is stored. Returns *this so steps can be
// chained.
ScriptedDriver& ScriptedDriver::add(script::Condition when, script::Action then) {
    bool box = when.kind == script::Condition::Kind::MessageBox;
    bool answer = then.kind == script::Action::Kind::Answer;
    if (box != answer)
        throw std::invalid_argument(box ? "a message box step must answer the box"
                                        : "only a message box step can answer");
    std::lock_guard g(lock_);
    steps_.push_back(Step{std::move(when), std::move(then)});
    return *this;
}

void ScriptedDriver::set_default_answer(int answer) {
    std::lock_guard g(lock_);
    defaultAnswer_ = answer;
}

void ScriptedDriver::set_step_timeout(std::chrono::milliseconds limit) {
    std::lock_guard g(lock_);
    timeout_ = limit;
}

std::vector<ScriptedDriver::Record> ScriptedDriver::message_boxes() const {
    std::lock_guard g(lock_);
    return records_;
}

std::vector<std::string> ScriptedDriver::failures() const {
    std::lock_guard g(lock_);
    return failures_;
}

std::size_t ScriptedDriver::pending_steps() const {
    std::lock_guard g(lock_);
    return steps_.size();
}

// Only the head step is tried. It matches when it is a message-box step, its caption is empty or
// equal to the box's, and its text part occurs in the box's text. Otherwise defaultAnswer_ is
// given and the step stays. open_ remembers which answer was scripted until answered().
int ScriptedDriver::answer(const MessageBoxInfo& box) {
    std::lock_guard g(lock_);
    bool scripted = false;
    int result = defaultAnswer_;
    if (!steps_.empty()) {
        const Step& s = steps_.front();
        if (s.when.kind == script::Condition::Kind::MessageBox &&
            (s.when.caption.empty() || s.when.caption == box.caption) &&
            box.text.find(s.when.text) != std::u16string::npos) {
            result = static_cast<int>(s.then.result);
            scripted = true;
            steps_.pop_front();
            // The timeout restarts for the step that is now at the head.
            headSince_.reset();
        }
    }
    open_[box.window] = scripted;
    return result;
}

void ScriptedDriver::answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) {
    std::lock_guard g(lock_);
    auto it = open_.find(box.window);
    // A box whose answer() was not seen counts as unscripted.
    bool scripted = it != open_.end() && it->second;
    if (it != open_.end()) open_.erase(it);
    records_.push_back(Record{box.caption, box.text, box.style, outcome, scripted});
}

// Must be called with lock_ held and at least one step pending. The clock starts the first time
// the head step is checked. When timeout_ passes, a failure naming the head's condition is
// recorded and every remaining step is dropped.
bool ScriptedDriver::timed_out_locked() {
    auto now = std::chrono::steady_clock::now();
    if (!headSince_) headSince_ = now;
    if (now - *headSince_ < timeout_) return false;
    failures_.push_back("timed out waiting for " + script::describe(steps_.front().when));
    steps_.clear();
    headSince_.reset();
    return true;
}

bool ScriptedDriver::idle(HWND modal) {
    std::unique_lock lk(lock_);
    if (steps_.empty()) return false;
    const Step& s = steps_.front();
    bool ready = false;
    HWND window = nullptr;
    // A message-box step is never ready here, because answer() consumes it; idle only waits for it
    // and times it out.
    if (s.when.kind != script::Condition::Kind::MessageBox) {
        // The newest visible top-level window with this caption, of any class.
        window = detail::find_top_level(nullptr, s.when.caption.c_str(), true);
        if (s.when.kind == script::Condition::Kind::WindowShown) {
            ready = window != nullptr;
        } else if (window) {
            HWND control = GetDlgItem(window, s.when.id);
            ready = control && (s.when.kind == script::Condition::Kind::ControlEnabled
                                    ? IsWindowEnabled(control) != FALSE
                                    : window_text(control) == s.when.text);
        }
    }
    if (!ready) {
        if (!timed_out_locked()) return false;
        lk.unlock();
        // Give the test its thread back rather than hang.
        if (modal)
            EndDialog(modal, IDCANCEL);
        else
            PostQuitMessage(0);
        return true;
    }
    // The step is moved out before unlocking, because act sends messages that may run dialog code,
    // and fail() takes lock_.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    headSince_.reset();
    lk.unlock();
    act(step, window);
    return true;
}

void ScriptedDriver::act(const Step& step, HWND window) {
    const script::Action& a = step.then;
    if (a.kind == script::Action::Kind::Nothing) return;
    if (a.kind == script::Action::Kind::EndDialog) {
        EndDialog(window, a.result);
        return;
    }
    HWND control = GetDlgItem(window, a.id);
    std::string what = "control " + std::to_string(a.id) + " of window " + quoted(step.when.caption);
    // A missing, disabled or hidden control becomes a recorded failure, and the step is still used
    // up.
    if (!control) return fail(what + " does not exist");
    if (!IsWindowEnabled(control) || !IsWindowVisible(control))
        return fail(what + " cannot be used: it is disabled or hidden");
    auto from = reinterpret_cast<LPARAM>(control);
    if (a.kind == script::Action::Kind::SetText) {
        type_text(control, a.text);
    } else if (a.kind == script::Action::Kind::Click) {
        // The click reaches the window as WM_COMMAND, just as press() sends it for the other
        // drivers.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(a.id), BN_CLICKED), from);
    }
}

void ScriptedDriver::fail(std::string what) {
    std::lock_guard g(lock_);
    failures_.push_back(std::move(what));
}

}  // namespace ui
