// The session's table of verbs and the lines' way through it; the verbs for
// documents and files and the host's state.
#include "host/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/framework.h"
#include "host/print.h"
#include "platform/sys/codepage.h"
#include "platform/sys/session_notify.h"
#include "platform/ui/message.h"

namespace plotara {

using sys::utf16_to_utf8;

// One verb: its name, its arguments and help text as the help shows them,
// and what runs it. A verb without help text is described together with
// the one before it ("lock, unlock"); `heading` opens a section of the help.
struct Session::Verb {
    // Matched exactly and case-sensitively by find_verb; the first entry with a name wins.
    const char* name;
    // An empty string means the verb takes no arguments, and run_line rejects any text after it.
    const char* arguments;
    // Lines are separated by "\n"; commands_help puts each one at the help column. Null groups the
    // verb with the entry before it.
    const char* help;
    // Called on this session with the parsed line; it reports problems through the line's error
    // and its Outcome.
    Outcome (Session::*run)(Line&);
    // Printed on a line of its own, after a blank line, just before this verb's usage in the help.
    const char* heading = nullptr;
};

// Built once, on first use, as a function-local static. Its order is both the order of the help
// and the order find_verb searches. Help-less entries ("unlock", "redo", "stop") must come
// directly after the verb they share help with.
const std::vector<Session::Verb>& Session::verbs() {
    static const std::vector<Verb> table = {
        {"new", "[recovered] [hold]",
         "create a new document (it becomes the active one);\n"
         "\"recovered\" restores it from a crash recovery buffer,\n"
         "\"hold\" keeps the document-ready event until \"ready\"",
         &Session::new_document, "Commands:"},
        {"save", "PATH",
         "save the active document; the file type follows the\n"
         "extension: .zemcht, .zemset (plain), .sigcht, .sigset (signed)",
         &Session::save},
        {"open", "PATH [settings|imported|recovered] [hold]",
         "open a document file (it becomes the active one):\n"
         "as the settings of a new document, as an imported file\n"
         "or as one restored after a crash",
         &Session::open},
        {"ready", "", "announce that the active document is ready", &Session::ready},
        {"close", "",
         "close the active document; when it is modified, asks whether\n"
         "to save it (yes), discard the changes (no) or keep it open\n"
         "(cancel, also when nothing answers)",
         &Session::close},
        {"export-log", "PATH",
         "export the active document's audit log; the format follows\n"
         "the extension (.xml; .xhtml, .html or .htm; .txt)",
         &Session::export_log},
        {"log", "[settings]",
         "print the active document's audit log (the data log, or\n"
         "the settings log) as XML",
         &Session::log},
        {"hardware", "PODS",
         "the input hardware changes: PODS describes the new pods\n"
         "(\"\\n\" is a line break); every open document hears of it",
         &Session::hardware},
        {"lock", "", "the person locks or unlocks the desktop session", &Session::lock},
        {"unlock", "", nullptr, &Session::lock},
        {"rename", "N TITLE", "rename channel N (from 1)", &Session::rename,
         "Operations on the active document (each first passes the extensions'\n"
         "message filters, which may refuse it):"},
        {"enable", "N 1|0", "switch channel N on or off", &Session::enable},
        {"speed", "HZ", "set the sampling speed", &Session::speed},
        {"display", "N", "change how channel N is displayed", &Session::display},
        {"display-settings", "", "change the display settings", &Session::display_settings},
        {"edit", "", "edit recorded data values", &Session::edit},
        {"delete-data", "", "delete the recorded data", &Session::delete_data},
        {"do", "[type=N] NAME [| DETAIL]", "perform an action (undoable); \"\\n\" in DETAIL is a line break",
         &Session::perform},
        {"undo", "", "undo or redo the last action", &Session::undo_redo},
        {"redo", "", nullptr, &Session::undo_redo},
        {"sample", "[BLOCKS [SAMPLES]]",
         "record blocks of synthetic data (default 1 block of\n"
         "1000 samples per channel)",
         &Session::sample},
        {"monitor", "[BLOCKS [SAMPLES]]", "sample blocks that are only monitored, not kept", &Session::sample},
        {"start", "",
         "start or stop sampling; while sampling, a save records\n"
         "one more block as the file is written",
         &Session::start_stop},
        {"stop", "", nullptr, &Session::start_stop},
        {"message", "ID [FLAGS [TYPE]]",
         "run a host operation by its identifier; TYPE is data,\n"
         "settings, layout or a number",
         &Session::message},
        {"event", "A|B OFFSET [ARG]", "raise a host event of the document (A) or sampling (B) class", &Session::event},
        {"fail", "NAME | WHY", "an action that the host could not complete, and why", &Session::fail},
        {"macro", "[NAME]", "a macro plays on the document (it starts and ends)", &Session::macro},
        {"device-message", "DEVICE NUMBER DATA TITLE | TEXT",
         "a message from a device: DEVICE a GUID or 0 (none),\n"
         "DATA its private bytes in hex (\"0aff\") or \"-\"",
         &Session::device_message},
        {"audit-event", "SENDER TEXT",
         "send an event text to the active document's audit log as\n"
         "another extension would (SENDER: the sender value)",
         &Session::audit_event},
        {"menu", "[TEXT]", "list the menu commands, or run the one whose path holds TEXT", &Session::menu},
        {"view", "", "show the active view (the audit-log view) as text", &Session::view},
        {"click", "TEXT", "press the active view's button with that text", &Session::click},
        {"select", "TEXT", "select the first row of the view's tree that starts with TEXT", &Session::select},
        {"fill", "N TEXT",
         "the text for the N-th field (edit or combo box) of the next\ndialog that has a field to type into",
         &Session::fill},
        {"row", "TEXT", "select the row holding TEXT in the next dialog's list", &Session::row},
        {"password", "TEXT", "the password for the next password field shown (never written out)", &Session::password},
        {"password-file", "FILE", "the same, from the first line of FILE", &Session::password_file},
        {"check", "TEXT", "tick the check box whose text holds TEXT in the next dialog", &Session::check},
        {"form", "NAME [VALUE]",
         "the value for the field NAME of the form on the next page shown\n(\"\\n\" in VALUE is a line break)",
         &Session::form},
        {"submit", "[BUTTON]",
         "submit that form with the button named or captioned BUTTON\n(without one: submit the first form)",
         &Session::submit},
        {"copy", "", "copy from the active view (the audit log as text)", &Session::copy},
        {"clipboard", "", "print the clipboard's text", &Session::clipboard},
        {"status", "", "print the active document's state as the extensions report it", &Session::status},
        {"answer", "WORD",
         "the answer for the next message box or dialog: yes, no,\n"
         "ok, cancel, retry, abort, ignore, help, or a dialog's\n"
         "button text (continue, non-zrv); a dialog at work is\n"
         "waited for before its button is pressed",
         &Session::answer},
        {"classes", "", "list the registered class objects in registration order", &Session::classes},
        {"sequenced", "EXT",
         "ask the sequenced-save policies about saving the active\n"
         "document as EXT (zemcht, zemset, sigcht, sigset)",
         &Session::sequenced},
        {"command", "ID", "run the host command with this identifier (hex with 0x)", &Session::command},
        {"footer", "[wrap|html]", "print the footers the print-out decorators give for the active document",
         &Session::footer},
        {"connections", "", "print what the host's connections of classes and documents see", &Session::connections},
        {"print", "PATH",
         "print the active document as a PDF at PATH: US letter pages\n"
         "with its title and channel traces, each page decorated by\n"
         "every print-out decorator (the ZRV footer); when an\n"
         "extension's view is active, that view prints itself",
         &Session::print},
        {"preview", "[PREFIX]",
         "show the active view's print preview (the audit log's) until\n"
         "it is closed; with PREFIX its pages are also written as\n"
         "PREFIX-1.png, PREFIX-2.png, ...",
         &Session::preview},
        {"page-image", "PDF N PNG [DPI]", "write page N (from 1) of a PDF as a PNG image\n(default 100 dots per inch)",
         &Session::page_image},
    };
    // Every verb in the table is reached through find_verb, so a verb missing from it is
    // "unknown".
    return table;
}

// Linear search over the table; returns nullptr for an unknown name, which run_line turns into a
// bad-usage error.
const Session::Verb* Session::find_verb(const std::string& name) {
    for (const Verb& v : verbs())
        if (name == v.name) return &v;
    return nullptr;
}

std::string Session::commands_help() {
    // Verbs with their arguments in a column of 21, the help beside them
    // from column 23, or on lines of their own when the column is too narrow.
    constexpr std::size_t kHelpColumn = 23;
    const std::string indent(kHelpColumn, ' ');
    std::string out;
    const std::vector<Verb>& table = verbs();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Verb& v = table[i];
        // The heading is written before the help-less check, so a heading on a help-less entry
        // would still be printed.
        if (v.heading) out += std::string("\n") + v.heading + "\n";
        // Help-less entries were already named in the usage of the entry before them.
        if (!v.help) continue;
        std::string usage = v.name;
        // Collects the names of the help-less entries that follow, e.g. "lock" becomes "lock,
        // unlock".
        for (std::size_t j = i + 1; j < table.size() && !table[j].help; ++j) usage += std::string(", ") + table[j].name;
        if (*v.arguments) usage += std::string(" ") + v.arguments;
        usage = "  " + usage;
        // The + 2 keeps at least two blanks between the usage and its help.
        if (usage.size() + 2 <= kHelpColumn)
            out += usage + std::string(kHelpColumn - usage.size(), ' ');
        else
            out += usage + "\n" + indent;
        // Each line break in the help continues at the help column, so multi-line help stays
        // aligned.
        for (const char* h = v.help; *h; ++h) out += *h == '\n' ? "\n" + indent : std::string(1, *h);
        out += "\n";
    }
    return out;
}

Session::Session(Host& host, ui::AnswersDriver& driver, std::ostream& out, std::ostream& err)
    : host_(host), driver_(driver), out_(out), err_(err) {}

namespace {
// Lines that only prepare answers for dialogs still to come; at the start of
// a script they also serve the dialogs shown while the extensions load.
bool prepares_answers(const std::string& raw) {
    // Blank lines and comment lines count as preparation, so they never trigger the start callback
    // on their own.
    std::size_t start = raw.find_first_not_of(" \t\r");
    if (start == std::string::npos || raw[start] == '#') return true;
    // When the verb is the last word, find_first_of gives npos, and substr then simply takes the
    // rest of the line.
    std::string verb = raw.substr(start, raw.find_first_of(" \t\r", start) - start);
    return verb == "answer" || verb == "fill" || verb == "check" || verb == "row" || verb == "password" ||
           verb == "password-file" || verb == "form" || verb == "submit";
}
}  // namespace

// `start` runs exactly once: just before the first line that does more than prepare answers, or
// after the loop when no line does. Answers queued earlier can therefore serve dialogs shown
// during start.
int Session::run(const std::vector<std::string>& lines, const std::string& origin, bool keepGoing,
                 const std::function<void()>& start) {
    int rc = 0;
    bool started = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!started && !prepares_answers(lines[i])) {
            started = true;
            if (start) start();
        }
        std::string error;
        if (run_line(lines[i], error) != Outcome::Done) {
            err_ << "plotara: " << origin << ", line " << (i + 1) << ": " << error << std::endl;
            rc = 1;
            if (!keepGoing) break;
        }
        // The frame idles after every operation, as it would between a person's actions.
        host_.idle();
    }
    // Covers an empty script, or one made only of answers and comments, so `start` still runs.
    if (!started && start) start();
    return rc;
}

// Exit codes: 0 done, 1 failed, 2 bad usage; only bad usage adds the pointer to --help.
int Session::run_command(const std::string& line) {
    std::string error;
    Outcome outcome = run_line(line, error);
    if (outcome == Outcome::Done) {
        host_.idle();
        return 0;
    }
    err_ << "plotara: " << error << "\n";
    if (outcome == Outcome::Failed) return 1;
    err_ << "Try 'plotara --help'.\n";
    return 2;
}

// Trailing CR, blanks and tabs are trimmed, then leading blanks; an empty or '#' line succeeds
// without running anything.
Outcome Session::run_line(const std::string& raw, std::string& error) {
    std::string text = raw;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') return Outcome::Done;
    text.erase(0, start);
    Line line;
    std::size_t sp = text.find_first_of(" \t");
    line.verb = text.substr(0, sp);
    // Because trailing blanks were trimmed, a blank at `sp` is always followed by some non-blank,
    // so find_first_not_of cannot return npos here.
    line.arg = sp == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", sp));
    // Verbs choose between `arg` (the raw rest, e.g. a file name with blanks) and `words` (split,
    // with quoting).
    line.words = split_arguments(line.arg);
    const Verb* verb = find_verb(line.verb);
    // Stays BadUsage for an unknown verb or for arguments given to a verb that takes none.
    Outcome outcome = Outcome::BadUsage;
    if (!verb)
        line.error = "unknown command \"" + line.verb + "\" (plotara --help lists them)";
    else if (!*verb->arguments && !line.arg.empty())
        line.error = line.verb + " takes no arguments";
    else
        outcome = (this->*verb->run)(line);
    // Verbs report their message through line.error; an empty message is passed on as is.
    error = line.error;
    return outcome;
}

// Returns null after recording `why` as a failure on the line; callers then return
// Outcome::Failed.
Document* Session::active(Line& line, const char* why) {
    Document* doc = host_.active_document();
    if (!doc) line.failed(why);
    return doc;
}

// Takes the first word as a 1-based channel number and yields a 0-based index. Example: "rename 3
// X" with 5 channels gives index 2, while 0 or 6 is rejected. With no channels, the message reads
// "from 1 to 0" and every number fails.
bool Session::channel(Line& line, Document& doc, std::size_t& index) {
    unsigned long n = 0;
    std::size_t count = doc.data().channels.size();
    if (line.words.empty() || !parse_number(line.words[0], n) || n < 1 || n > count) {
        line.bad(line.verb + " needs a channel number from 1 to " + std::to_string(count));
        return false;
    }
    index = n - 1;
    return true;
}

// ---- documents and files ----------------------------------------------------------

Outcome Session::new_document(Line& line) {
    DWORD flags = host_ids::kCreateNew;
    bool hold = false;
    // An unknown word rejects the whole line before any document is created.
    for (const std::string& w : line.words) {
        if (w == "recovered") flags |= host_ids::kCreateRecovered;
        else if (w == "hold") hold = true;
        else return line.bad("new takes \"recovered\" and \"hold\", not \"" + w + "\"");
    }
    host_.new_document(flags, {}, hold);
    out_ << "New document created." << std::endl;
    return Outcome::Done;
}

Outcome Session::save(Line& line) {
    std::string path;
    if (line.arg.empty()) return line.bad("save needs a file name");
    // file_name decides how the path is read from the raw argument; when it fails, the verb ends
    // as bad usage.
    if (!line.file_name(line.arg, path)) return Outcome::BadUsage;
    Document* doc = active(line, "there is no document to save");
    if (!doc) return Outcome::Failed;
    // The person was told why (a message box, or a line of the transcript).
    if (!host_.save_document(*doc, sys::utf8_to_utf16(path))) return line.failed("the document was not saved");
    return Outcome::Done;
}

// Mode words are peeled off from the end, one at a time. Example: "open my run.zemcht imported
// hold" takes "hold", then "imported", and stops at "run.zemcht", leaving the path "my
// run.zemcht". For repeated modes the leftmost one wins, because it is read last.
Outcome Session::open(Line& line) {
    if (line.words.empty()) return line.bad("open needs a file name");
    // The words after the file name say how it is opened; what comes before
    // them is the file name, so that one with blanks opens as it was saved.
    std::string rest = line.arg;
    OpenMode mode = OpenMode::Normal;
    bool hold = false;
    for (;;) {
        std::size_t cut = rest.find_last_of(" \t");
        // The first word is never peeled off, so `rest` is never empty and rest[0] below is always
        // valid; "open settings" opens a file named "settings".
        if (cut == std::string::npos) break;
        std::string w = rest.substr(cut + 1);
        if (w == "settings")
            mode = OpenMode::AsSettings;
        else if (w == "imported")
            mode = OpenMode::Imported;
        else if (w == "recovered")
            mode = OpenMode::Recovered;
        else if (w == "hold")
            hold = true;
        else
            break;
        // Removes the mode word together with the blanks before it, so the next pass finds the
        // previous word.
        rest.erase(rest.find_last_not_of(" \t", cut) + 1);
    }
    std::string path;
    if (!line.file_name(rest, path)) return Outcome::BadUsage;
    // An unquoted name with blanks that names no file is more likely a word open does not take.
    std::error_code ec;
    // The error_code overload keeps exists() from throwing on an unreadable path; a failure there
    // counts as "no such file".
    if (rest[0] != '"' && rest.find_first_of(" \t") != std::string::npos && !std::filesystem::exists(path, ec))
        return line.bad(
            "open takes settings, imported, recovered and hold after the file name (a file name "
            "with blanks goes in double quotes)");
    if (!host_.open_document(sys::utf8_to_utf16(path), mode, hold)) return line.failed("the file was not opened");
    return Outcome::Done;
}

Outcome Session::ready(Line& line) {
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    doc->announce_ready();
    return Outcome::Done;
}

Outcome Session::close(Line& line) {
    Document* doc = active(line, "there is no document to close");
    if (!doc) return Outcome::Failed;
    // Per the help, a modified document asks to save, discard or cancel; only cancel (or no
    // answer) leaves it open.
    if (!host_.may_close(*doc))
        return line.failed("the document was not closed: its changes were neither saved nor discarded");
    host_.close_active_document();
    out_ << "Document closed." << std::endl;
    return Outcome::Done;
}

// hardware PODS: the input hardware changes; "\n" in PODS is a line break.
Outcome Session::hardware(Line& line) {
    if (line.arg.empty()) return line.bad("hardware needs a description of the pods");
    host_.change_input_hardware(sys::utf8_to_utf16(ui::unescape_line(line.arg)));
    out_ << "Input hardware changed." << std::endl;
    return Outcome::Done;
}

// The person locks or unlocks the desktop session; windows hear of it through their queue.
Outcome Session::lock(Line& line) {
    bool locking = line.verb == "lock";
    // Reports the change first, then drains the UI queue, so windows have handled the notification
    // before the confirmation is printed.
    sys::report_session_change(locking ? sys::SessionChange::Lock : sys::SessionChange::Unlock);
    ui::MSG m;
    while (ui::PeekMessageW(&m, ui::PM_REMOVE)) ui::DispatchMessageW(&m);
    out_ << (locking ? "Session locked." : "Session unlocked.") << std::endl;
    return Outcome::Done;
}

// ---- the host's state --------------------------------------------------------------

Outcome Session::status(Line&) {
    // The frame idles first, as after any operation, before the band lines are read.
    host_.idle();
    for (const std::string& line : host_.band_lines()) out_ << line << std::endl;
    Document* doc = host_.active_document();
    if (!doc) {
        out_ << "No document." << std::endl;
        return Outcome::Done;
    }
    com::Bstr title;
    // The result of GetTitle is not checked; a title that is not set prints as empty.
    doc->interface()->GetTitle(title.put());
    out_ << "Document: " << utf16_to_utf8(title.view()) << std::endl;
    out_ << (doc->modified() ? "Document modified." : "Document not modified.") << std::endl;
    for (const auto& e : doc->extensions()) {
        out_ << "  " << utf16_to_utf8(e.className) << ":";
        // An extension without ICustomDocument2, or with an empty status text, prints only its
        // class name and a colon.
        com::Ptr<ICustomDocument2> d2 = e.document.query<ICustomDocument2>();
        com::Bstr status;
        if (d2) d2->GetStatusText(status.put());
        out_ << (status.view().empty() ? "" : " " + utf16_to_utf8(status.view())) << std::endl;
    }
    return Outcome::Done;
}

Outcome Session::answer(Line& line) {
    if (!driver_.add_next_answer(line.arg))
        return line.bad("answer needs a button: yes, no, ok, cancel, retry, abort, ignore, help or a dialog's button text");
    return Outcome::Done;
}

Outcome Session::classes(Line&) {
    int n = 0;
    // Numbered from 1 in class_entries order. Each optional interface is queried separately, so
    // one class can print up to three detail lines.
    for (const auto& e : host_.class_entries()) {
        out_ << ++n << ". \"" << utf16_to_utf8(e.name) << "\" type " << hex32(e.type) << " kind "
             << utf16_to_utf8(com::guid_registry_text(e.category)) << (e.disabled ? " (disabled)" : "") << std::endl;
        if (auto files = com::Ptr<IHXFClassObject>(e.object).query<ILockBytesClass>()) {
            DWORD flags = 0;
            // The HRESULT is ignored; if the call fails, the flags print as their initial 0. The
            // same holds for the codes below.
            files->GetFlags(0, &flags);
            out_ << "   flags " << hex32(flags) << std::endl;
        }
        if (auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr>()) {
            com::Bstr ext, desc;
            DWORD code = 0, type = 0, code2 = 0;
            d->GetExtension(ext.put());
            d->GetDescription(desc.put());
            d->GetHostCode(&code);
            d->GetDocumentType(&type);
            d->GetSecondHostCode(&code2);
            out_ << "   extension \"" << utf16_to_utf8(ext.view()) << "\" description \"" << utf16_to_utf8(desc.view())
                 << "\" codes " << code << " " << code2 << " document type " << hex32(type) << std::endl;
        }
        if (auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr2>()) {
            com::Bstr filter;
            DWORD code = 0;
            d->GetFilter(filter.put());
            d->GetFilterCode(&code);
            out_ << "   filter \"" << utf16_to_utf8(filter.view()) << "\" code " << code << std::endl;
        }
    }
    return Outcome::Done;
}

Outcome Session::sequenced(Line& line) {
    // The extension is passed as written, e.g. "zemcht" and not ".zemcht", both to file_class and
    // to the output.
    const std::string& extension = line.arg;
    if (extension.empty()) return line.bad("sequenced needs a file extension");
    Document* doc = active(line);
    if (!doc) return Outcome::Failed;
    com::Ptr<IUnknown> fileClass = host_.file_class(sys::utf8_to_utf16(extension));
    if (!fileClass) return line.failed("no file class is registered for \"" + extension + "\"");
    bool any = false;
    for (const auto& e : host_.class_entries()) {
        // Disabled classes are skipped; each remaining class that implements the policy is asked,
        // and any one "yes" makes the save sequenced.
        if (e.disabled) continue;
        auto policy = com::Ptr<IHXFClassObject>(e.object).query<IForceFileSequencingClass>();
        if (!policy) continue;
        VARIANT_BOOL yes = VARIANT_FALSE;
        // The HRESULT is ignored, so a failing policy counts as "no" unless it wrote VARIANT_TRUE.
        policy->ShouldSequence(doc->interface(), 0, fileClass.get(), 0, &yes);
        any = any || yes == VARIANT_TRUE;
    }
    out_ << "Saving as " << extension << (any ? " is sequenced." : " is not sequenced.") << std::endl;
    return Outcome::Done;
}

// command ID: a host command, offered to the active document's extensions,
// then to the document classes.
Outcome Session::command(Line& line) {
    unsigned long id = 0;
    // Exactly one word is required; parse_number accepts decimal or 0x hex.
    if (line.words.size() != 1 || !parse_number(line.arg, id)) return line.bad("command needs a number");
    HostId cmd = static_cast<HostId>(id);
    Document* doc = host_.active_document();
    // nullopt, meaning no document or no opinion from it, counts as enabled; only an explicit
    // false blocks the command.
    auto enabled = doc ? doc->command_enabled(cmd) : std::nullopt;
    if (enabled && !*enabled) {
        out_ << "Command " << hex32(cmd) << " is disabled." << std::endl;
        return line.failed("the command is disabled");
    }
    // The active document's extensions get the first chance; the document classes are tried when
    // there is no document or it did not handle the command.
    if (!(doc && doc->handle_command(cmd)) && !host_.handle_class_command(cmd)) {
        out_ << "Command " << hex32(cmd) << " was not handled." << std::endl;
        return line.failed("the command was not handled");
    }
    return Outcome::Done;
}

bool Session::parse_target_type(const std::string& word, unsigned long& type) {
    // "settings" and "layout" name the host's document types; numbers pass through.
    if (word == "data") type = host_.host_id(guids::GUID_HostDataDocumentClass);
    else if (word == "settings") type = host_.host_id(guids::GUID_HostDataDocumentClass) + 2;
    else if (word == "layout") type = host_.host_id(guids::GUID_HostLayoutDocumentClass);
    else return parse_number(word, type);
    return true;
}

namespace {
// Reads the quoted argument that starts at `at` (a quote) into `out`; the
// position after its closing quote, or npos when it is not closed.
std::size_t read_quoted(const std::string& text, std::size_t at, std::string& out) {
    out.clear();
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            out += '"';
            ++i;
        } else {
            return i + 1;
        }
    }
    return std::string::npos;
}
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

// A quoted word counts only when its closing quote is followed by a blank or the end of the text.
// Otherwise, e.g. `"a"b` or an unclosed quote, the token up to the next blank is taken raw, quotes
// included.
std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        std::string word;
        std::size_t after = text[i] == '"' ? read_quoted(text, i, word) : std::string::npos;
        if (after != std::string::npos && (after == text.size() || blank(text[after]))) {
            words.push_back(word);
            i = after;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        words.push_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// Unquoted text passes through whole, blanks included. Quoted text must close exactly at its end,
// so `"a" b` fails.
bool unquote_argument(const std::string& text, std::string& out) {
    if (text.empty() || text[0] != '"') {
        out = text;
        return true;
    }
    std::size_t after = read_quoted(text, 0, out);
    return after == text.size();
}

bool parse_number(const std::string& s, unsigned long& n) {
    // strtoul would accept a sign and wrap a negative value, and an empty string would pass the
    // end check with n = 0, so both are rejected here.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0: "0x1F" reads as hex, and a leading 0 reads as octal ("010" is 8).
    n = std::strtoul(s.c_str(), &end, 0);
    // Rejects trailing characters, overflow and, where unsigned long is 64-bit, anything above 32
    // bits.
    return !*end && errno == 0 && n <= 0xFFFFFFFFul;
}

// Eight uppercase hex digits with a 0x prefix, e.g. 255 gives "0x000000FF"; 10 characters plus the
// terminator fit the buffer.
std::string hex32(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Receives the raw argument text, not the split words.
Outcome Session::footer(Line& line) { return footer_verb(host_, line.arg, out_, line.error); }

Outcome Session::connections(Line&) { return connections_verb(host_, out_); }

Outcome Session::print(Line& line) {
    std::string path;
    // The path is read with the same file_name rules as save, so a quoted name may hold blanks.
    if (!line.file_name(line.arg, path)) return Outcome::BadUsage;
    return print_verb(host_, path, out_, line.error);
}

// Receives the split words, so a quoted path with blanks stays one word.
Outcome Session::page_image(Line& line) { return page_image_verb(line.words, out_, line.error); }

}  // namespace plotara
