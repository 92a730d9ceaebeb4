// A session: host operations run one line at a time, as a person using
// plotara would. Every verb is a row of one table (its name, arguments, help
// text and handler), from which plotara's help lists the commands. Message
// boxes and dialogs are answered by the session's driver: the script's
// "answer" and "fill" lines, an answers file, or the person at a terminal.
//
// The handlers: session.cpp (the table, documents and files, the host's
// state), session_document.cpp (operations on the active document and its
// audit log), session_view.cpp (menus, the active view, the clipboard).
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/ui/driver.h"

namespace plotara {

// How a line ended: its operation was done; it could not be done or was
// refused (the host reports why in the transcript); or the line is not a
// command at all (an unknown verb, or arguments the verb does not take).
// A line whose operation asked a question that was answered is done, unless
// the answer made the host give the operation up.
enum class Outcome { Done, Failed, BadUsage };

class Session {
public:
    Session(Host& host, ui::AnswersDriver& driver, std::ostream& out, std::ostream& err = std::cerr);

    // Runs a script's lines in order. Each line that does not run is
    // reported on `err` as "plotara: ORIGIN, line N: why"; the session stops
    // there unless keepGoing. 0 when every line ran, else 1.
    // `start` runs once, before the first line that is more than an answer
    // for a dialog to come (plotara loads the extensions there, so answers at
    // the top of a script also serve the dialogs shown while they load).
    int run(const std::vector<std::string>& lines, const std::string& origin, bool keepGoing,
            const std::function<void()>& start = {});
    // One operation given on the command line: 0 done, 1 failed or refused,
    // 2 not a command (each reported on `err`).
    int run_command(const std::string& line);
    // One line; `error` says why when it did not run.
    Outcome run_line(const std::string& line, std::string& error);

    // The help's list of commands, in the table's order: "Commands:" and
    // the operations on the active document, each verb with its arguments
    // and what it does.
    static std::string commands_help();

private:
    struct Line;
    struct Verb;
    static const std::vector<Verb>& verbs();
    static const Verb* find_verb(const std::string& name);
    // The active document; null (with `why` as the line's failure) when there is none.
    Document* active(Line& line, const char* why = "there is no document");
    // The channel (from 1) the line's first word names, as an index.
    bool channel(Line& line, Document& doc, std::size_t& index);

    // Documents and files, the host's state (session.cpp).
    Outcome new_document(Line& line);
    Outcome save(Line& line);
    Outcome open(Line& line);
    Outcome ready(Line& line);
    Outcome close(Line& line);
    Outcome hardware(Line& line);
    Outcome lock(Line& line);
    Outcome status(Line& line);
    Outcome answer(Line& line);
    Outcome classes(Line& line);
    Outcome sequenced(Line& line);
    Outcome command(Line& line);
    bool parse_target_type(const std::string& word, unsigned long& type);

    // Operations on the active document and its audit log (session_document.cpp).
    Outcome rename(Line& line);
    Outcome enable(Line& line);
    Outcome speed(Line& line);
    Outcome display(Line& line);
    Outcome display_settings(Line& line);
    Outcome edit(Line& line);
    Outcome delete_data(Line& line);
    Outcome perform(Line& line);
    Outcome undo_redo(Line& line);
    Outcome sample(Line& line);
    Outcome start_stop(Line& line);
    Outcome message(Line& line);
    Outcome event(Line& line);
    Outcome fail(Line& line);
    Outcome macro(Line& line);
    Outcome device_message(Line& line);
    Outcome export_log(Line& line);
    Outcome log(Line& line);
    Outcome audit_event(Line& line);

    // Menus, the active view and the clipboard (session_view.cpp).
    Outcome menu(Line& line);
    Outcome view(Line& line);
    Outcome click(Line& line);
    Outcome select(Line& line);
    Outcome fill(Line& line);
    Outcome check(Line& line);
    Outcome form(Line& line);
    Outcome submit(Line& line);
    Outcome password(Line& line);
    Outcome password_file(Line& line);
    Outcome row(Line& line);
    Outcome footer(Line& line);
    Outcome print(Line& line);
    Outcome preview(Line& line);
    Outcome page_image(Line& line);
    Outcome connections(Line& line);
    Outcome copy(Line& line);
    Outcome clipboard(Line& line);
    ui::HWND view_window(Line& line);

    Host& host_;
    ui::AnswersDriver& driver_;
    std::ostream& out_;
    std::ostream& err_;
};

// Arguments as a script writes them. An argument that starts with a double
// quote runs to the closing quote and may hold blanks; "" inside the quotes
// stands for one quote ("say ""hi"".txt" is: say "hi".txt). Quotes anywhere
// else are plain characters.
// The words of `text` split at blanks, quoted arguments whole and unquoted; a
// quote that is never closed is a plain character.
std::vector<std::string> split_arguments(const std::string& text);
// `text` as one argument: unquoted when it is one quoted argument, as it is
// when it does not start with a quote. False when its quote is not closed or
// text follows the closing quote.
bool unquote_argument(const std::string& text, std::string& out);

// What a session line holds once its verb is known.
struct Session::Line {
    std::string verb, arg;           // the first word, and the rest without leading blanks
    std::vector<std::string> words;  // the rest split at blanks (split_arguments)
    std::string error;               // why the line did not run

    // `text` as one file name (unquote_argument); false, with the line's
    // error set, when its quotes are not closed.
    bool file_name(const std::string& text, std::string& path) {
        if (unquote_argument(text, path)) return true;
        error = verb + ": a file name in double quotes needs its closing quote and nothing after it";
        return false;
    }

    Outcome failed(std::string why) {
        error = std::move(why);
        return Outcome::Failed;
    }
    Outcome bad(std::string why) {
        error = std::move(why);
        return Outcome::BadUsage;
    }
    // An operation that passes the message hooks: refused when `ran` is false.
    Outcome refused_unless(bool ran) { return ran ? Outcome::Done : failed(verb + " was refused"); }
};

// Numbers as a script writes them: decimal, or hexadecimal with 0x; no sign,
// at most 32 bits.
bool parse_number(const std::string& text, unsigned long& n);
// An identifier as the transcript shows it: "0x" and eight hex digits.
std::string hex32(DWORD v);

}  // namespace plotara
