// Drivers: the person at the loop. One driver is installed for the process;
// it answers message boxes and, whenever a message loop waits with nothing
// to do, may act on the windows as a person would. Drivers only answer and
// act: every rule (which answers a box takes, what a click does, what a
// dialog enables) stays in the windows' own code, so a graphical driver can
// be added as another subclass.
//
// Drivers are called on the thread that shows the box or runs the loop, and
// may be called from several threads; the ones here lock what they share.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace ui {

class Driver {
public:
    virtual ~Driver() = default;
    // A box is up: the answer (an ID* value), or 0 for none.
    virtual int answer(const MessageBoxInfo& box) = 0;
    // The box has closed with `outcome` (the answer after the box's rules).
    virtual void answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) {}
    // A loop of the calling thread waits with nothing to do; `modal` is the
    // window of the innermost modal loop of the thread, or null. Returns
    // true when the driver did something (the loop then looks again).
    virtual bool idle(HWND modal) { return false; }
};

// Installs a driver for the whole process and returns the previous one
// (null stands for the built-in driver, which gives every box its default
// button and writes the box's transcript block to standard error).
std::shared_ptr<Driver> set_driver(std::shared_ptr<Driver> driver);
// The installed driver; null when the built-in one is in charge.
std::shared_ptr<Driver> installed_driver();

// A person's names for texts: a button's or a menu entry's text without "&"
// and ".", in lower case, without trailing blanks ("E&xport..." is "export").
std::u16string plain_text(std::u16string_view text);
// A line a person types or writes in a script: the two characters "\n"
// stand for a line break.
std::string unescape_line(const std::string& line);

// For a person at a terminal. A message box: writes its heading, asks for
// one of its buttons (a button name or its first letter, any case; an empty
// line, Enter alone, is the default button) until it gets one, and writes
// the answer line; end of input takes the default button. A modal dialog: the first time it is seen it is written out
// ("[dialog] " and the dialog as text) and the person types the text of each
// edit field; once its first visible list view has rows, the person picks
// one of them (ask_row); then, each time its loop waits, the person names one of its
// enabled buttons (the start of its text as plain_text gives it; Enter alone
// is OK), which is pressed; a line that names none is asked again, and at end of input the
// dialog is cancelled. Every press is written as "  -> TEXT".
// How a driver waits for a dialog at work (set_window_busy), as a person
// waits for a spinner: it leaves the dialog alone while it is busy, for at
// most a limit of real time; when the work ends (or the wait is given up) the
// dialog is written out again, so the transcript shows what came of it.
// A person's reaction: a dialog is looked at only once it has been up for a
// moment, so that what the program does as a dialog appears (a watcher that
// rewrites a prompt, say) is done before the driver acts or writes it out.
// A dialog showing a page (ui/page.h) is looked at once the page has loaded,
// or when it has not loaded within 20 seconds.
class Reaction {
public:
    explicit Reaction(std::chrono::milliseconds time = std::chrono::milliseconds(300)) : time_(time) {}
    void set(std::chrono::milliseconds time) { time_ = time; }
    // True while `dialog` is too new to be looked at.
    bool too_soon(HWND dialog);

private:
    std::chrono::milliseconds time_;
    HWND dialog_ = nullptr;
    std::chrono::steady_clock::time_point since_;
};

// Live, as for a person at a terminal, the dialog is also written out again
// while it works, whenever it has changed, at most once in the given time.
class BusyWait {
public:
    explicit BusyWait(std::chrono::milliseconds limit = std::chrono::minutes(2)) : limit_(limit) {}
    // True while the driver should leave `dialog` alone.
    bool waiting(HWND dialog, std::ostream& out);
    void set_live(std::optional<std::chrono::milliseconds> every) { live_ = every; }

private:
    std::chrono::milliseconds limit_;
    HWND dialog_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> since_;
    bool givenUp_ = false;
    std::optional<std::chrono::milliseconds> live_;
    std::string shown_;  // what was last written while live
    std::chrono::steady_clock::time_point shownAt_;
};

// A form submitted in a dialog: its page goes on to its next address, which
// usually ends the dialog; meanwhile (for a while) no button is pressed.
class Submitted {
public:
    void mark(HWND dialog);
    bool waiting(HWND dialog) const;

private:
    HWND dialog_ = nullptr;
    std::chrono::steady_clock::time_point at_;
};

class TerminalDriver : public Driver {
public:
    TerminalDriver(std::istream& in, std::ostream& out);

    int answer(const MessageBoxInfo& box) override;
    void answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) override;
    bool idle(HWND modal) override;

    // The dialog's parts, for a driver that answers some of a dialog itself.
    // Asks for the text of every edit field a person could type into
    // (visible, enabled, not read-only; numbered from 1 in creation order)
    // that is not in `skip`; an empty line keeps the field's text. A
    // password field's text is never written out, and at a terminal it is
    // typed without echo.
    void ask_fields(HWND dialog, const std::vector<int>& skip);
    // Asks for one of the dialog's enabled buttons until a line names one
    // (an empty line names OK); null when the input has ended.
    HWND ask_button(HWND dialog);
    // When the dialog's first visible list view has rows: lists them
    // numbered from 1 ("  1: Alice | a@x | OK") and asks "Row (number, empty
    // keeps the selection): " until the line is empty or names a row, which
    // is then selected as a click selects it (select_list_row) and written
    // as "  -> select 1: Alice | a@x | OK". End of input keeps the selection.
    enum class RowAnswer { NoRows, Kept, Selected };
    RowAnswer ask_row(HWND dialog);
    // When the dialog shows a page with a form: lists its fields, asks for
    // the value of each one a person types into ("  NAME (empty keeps
    // \"VALUE\"): "), then which submit button to press (empty submits the
    // form, "-" submits nothing). Submitted when the form was submitted.
    enum class PageAnswer { NoPage, Submitted, Left };
    PageAnswer ask_page(HWND dialog, std::set<std::u16string> skip = {});

private:
    std::mutex lock_;
    std::istream& in_;
    std::ostream& out_;
    HWND shown_ = nullptr;  // the dialog whose fields were asked
    bool rowAsked_ = false;  // for shown_
    bool pageAsked_ = false;  // for shown_
    Submitted submitted_;
    BusyWait busy_;
    Reaction reaction_;
};

// For runs from a script, with or without a person at a terminal. Every box
// and every modal dialog takes the next queued answer: first the ones added
// for the next box (add_next_answer), then the others (add_answer); an
// answer is used up even when the box or dialog does not offer it. Without
// one, the person at the terminal (when there is one) answers, else the box
// takes its default button. Every box is written to the transcript.
//
// A word answer names a box's button (yes, no, ok, cancel, retry, abort,
// ignore, help) or a dialog's button by its text as plain_text gives it, the
// whole text or one of its words on ("continue", "non-zrv" for "Open as
// Non-ZRV"); in a dialog the text is looked for first, then the button the
// word names in a box. A dialog's named button that is missing or disabled
// once the dialog's work is done is reported ("  -> (continue stayed
// disabled)") and the buttons are pressed as without an answer.
//
// A modal dialog, the first time it is seen: the texts of add_fill go into
// its edit fields, it is written out ("[dialog] " and the dialog as text),
// and the person types into the other fields. Then, each time its loop
// waits, one enabled button is pressed: the one the queued answer names
// (ok, cancel, help, ...), else the one the person names, else OK, then
// Cancel, then the others in order, each of these at most once, so that a
// dialog that stays open is cancelled in the end: with none left the dialog
// ends with IDCANCEL ("  -> (closed)"). Every press is written as "  -> TEXT".
//
// A row to select (add_select) is selected in the dialog's first visible
// list view before the dialog is written out, as a click selects it, and
// written as "  -> select N: CELLS" (N from 1, the cells as render_window
// shows them). Rows may come later from background work, so while no row
// matches, the dialog's loop runs on and no button is pressed, for at most
// the select wait of real time; then "  -> (no row matches TEXT)" (or
// "(cannot select TEXT)" when the list stayed disabled) is written and the
// buttons are pressed as above. Without a row to select,
// the person (when there is one) picks a row once the list has rows.
class AnswersDriver : public Driver {
public:
    explicit AnswersDriver(std::ostream& transcript, std::istream* person = nullptr);
    void add_answer(int answer);
    // FALSE (and nothing queued) for an empty word.
    bool add_answer(std::string_view word);
    bool add_next_answer(std::string_view word);
    // The text for the edit field `field` (from 1) of the next dialog shown
    // that has a field to type into.
    void add_fill(int field, std::u16string text);
    // The text for the next password field shown (a password prompt may come
    // after other dialogs); passwords are queued, each field taking the next.
    // Never written out.
    void add_password(std::u16string password);
    // A check box to be ticked, found by its text (without "&"), in the next
    // dialog that shows one (a password prompt's box may come after other
    // dialogs).
    void add_check(std::u16string text);
    // The row of the next dialog shown to select: the first one any of whose
    // cells contains `text` (the last text given counts).
    void add_select(std::u16string text);
    // A value for the named field of the form on the next page shown, and
    // the submit button to press there once the fields are filled (its name
    // or caption; empty: submit the first form). Written out as
    // "  -> form NAME: VALUE" and "  -> submit BUTTON".
    void add_form(std::u16string name, std::u16string value);
    void add_submit(std::u16string button);
    // How long a dialog waits for a row to select; 10 seconds unless set.
    void set_select_wait(std::chrono::milliseconds wait);
    // How long a new dialog is up before it is looked at (Reaction; 300 ms
    // unless set).
    void set_reaction_time(std::chrono::milliseconds time);
    std::size_t remaining() const;

    int answer(const MessageBoxInfo& box) override;
    void answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) override;
    bool idle(HWND modal) override;

private:
    mutable std::mutex lock_;
    std::ostream& out_;
    struct Answer {
        int id = 0;              // a box's button; 0 when the word names none
        std::u16string button;   // the word, for a dialog's button text
    };
    std::deque<Answer> next_, answers_;
    std::vector<std::pair<int, std::u16string>> fills_;
    std::vector<std::u16string> checks_;
    std::deque<std::u16string> passwords_;
    std::vector<std::pair<std::u16string, std::u16string>> forms_;
    std::optional<std::u16string> submit_;
    Submitted submitted_;
    std::optional<std::u16string> select_;     // for the next dialog
    std::optional<std::u16string> selecting_;  // for the dialog shown, until a row matches
    std::chrono::steady_clock::time_point selectSince_;
    std::chrono::milliseconds selectWait_{10000};
    bool rowAsked_ = false;  // the dialog shown had its row picked or scripted
    BusyWait busy_;
    Reaction reaction_;
    std::unique_ptr<TerminalDriver> person_;
    bool asked_ = false;             // the box up was answered by the person
    HWND shownDialog_ = nullptr;
    std::vector<int> pressed_;       // default buttons pressed in the dialog shown
};

// A scripted person for tests: a queue of steps, each a condition to wait
// for and an action to take then, in order.
namespace script {

struct Condition {
    enum class Kind { WindowShown, ControlEnabled, ControlText, MessageBox };
    Kind kind;
    std::u16string caption;  // of the top-level window, or of the box
    int id = 0;              // of the control
    std::u16string text;     // the control's exact text; a part of the box's text
};
struct Action {
    enum class Kind { Nothing, SetText, Click, Answer, EndDialog };
    Kind kind;
    int id = 0;  // of the control, in the window of the condition
    std::u16string text;
    INT_PTR result = 0;  // the box's answer, or the dialog's result
};

// The newest visible top-level window with the caption exists ...
Condition window_shown(std::u16string caption);
// ... and its control `id` is enabled, or reads `text` exactly.
Condition control_enabled(std::u16string caption, int id);
Condition control_text(std::u16string caption, int id, std::u16string text);
// A box with this caption (empty: any) whose text contains `textPart`.
Condition message_box(std::u16string caption, std::u16string textPart = {});

Action nothing();
// Sets the control's text as typing would: the text, then WM_COMMAND with
// EN_CHANGE to the control's parent.
Action set_text(int id, std::u16string text);
// Sends WM_COMMAND with BN_CLICKED to the control's parent; a person cannot
// click a control that is disabled or not visible, so that is a failure.
Action click(int id);
Action answer(int result);  // a box's answer (the box still applies its rules)
Action end_dialog(INT_PTR result);

std::string describe(const Condition& c);

}  // namespace script

class ScriptedDriver : public Driver {
public:
    // Throws std::invalid_argument when the action does not fit the
    // condition (answers go with boxes, the other actions with windows).
    ScriptedDriver& add(script::Condition when, script::Action then);
    // The answer of a box that the next step does not answer (0: the box's
    // default button).
    void set_default_answer(int answer);
    // How long (real time) a step may wait; then the driver records a
    // failure, drops the remaining steps and ends the thread's innermost
    // modal loop with IDCANCEL (or posts WM_QUIT outside one) so that a
    // test never hangs. 10 seconds unless set.
    void set_step_timeout(std::chrono::milliseconds limit);

    struct Record {
        std::u16string caption;
        std::u16string text;
        UINT style;
        MessageBoxOutcome outcome;
        bool scripted;  // answered by a step
    };
    std::vector<Record> message_boxes() const;
    std::vector<std::string> failures() const;
    std::size_t pending_steps() const;

    int answer(const MessageBoxInfo& box) override;
    void answered(const MessageBoxInfo& box, const MessageBoxOutcome& outcome) override;
    bool idle(HWND modal) override;

private:
    struct Step {
        script::Condition when;
        script::Action then;
    };
    bool timed_out_locked();
    void act(const Step& step, HWND window);
    void fail(std::string what);

    mutable std::mutex lock_;
    std::deque<Step> steps_;
    std::optional<std::chrono::steady_clock::time_point> headSince_;
    std::chrono::milliseconds timeout_{10000};
    int defaultAnswer_ = 0;
    std::map<HWND, bool> open_;  // boxes between answer and answered: scripted?
    std::vector<Record> records_;
    std::vector<std::string> failures_;
};

}  // namespace ui
