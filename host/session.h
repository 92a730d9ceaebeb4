// A session: host operations run one line at a time, as a person using
// plotara would, with message boxes answered from the script, an answers
// file or the person at the terminal.
#pragma once

#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/ui/driver.h"

namespace plotara {

// Answers boxes from the script's "answer" lines first, then from the
// answers file, then asks the person (at a terminal) or takes the box's
// default button. Every box is written to the transcript.
class SessionDriver : public ui::Driver {
public:
    SessionDriver(std::ostream& transcript, std::istream* terminal);
    bool add_answer(const std::string& word);        // for the next box
    bool add_later_answer(const std::string& word);  // after the script's own
    int answer(const ui::MessageBoxInfo& box) override;
    void answered(const ui::MessageBoxInfo& box, const ui::MessageBoxOutcome& outcome) override;
    // A modal dialog waits for the person: it is written to the transcript
    // and one of its enabled buttons is pressed: the one the next answer
    // names (ok, cancel, help, ...); else, at a terminal, the one the
    // person names; else OK, then Cancel, then the others, each at most
    // once, so that a dialog that stays open is closed in the end.
    bool idle(ui::HWND modal) override;
    // A text for the n-th edit field (from 1) of the next dialog shown.
    void add_fill(int field, std::u16string text);

private:
    ui::HWND shownDialog_ = nullptr;
    std::vector<int> pressed_;  // default buttons already pressed in the dialog shown
    std::istream* terminal_ = nullptr;
    std::vector<std::pair<int, std::u16string>> fills_;
    std::mutex lock_;
    std::ostream& out_;
    std::deque<int> next_, later_;
    std::unique_ptr<ui::TerminalDriver> person_;
    bool asked_ = false;
};

class Session {
public:
    Session(Host& host, SessionDriver& driver, std::ostream& out);
    // Runs the lines; stops at the first line that cannot run. 0 when all ran.
    int run(const std::vector<std::string>& lines, const std::string& origin);
    // One line; false (with a message) when it cannot run.
    bool run_line(const std::string& line, std::string& error);

private:
    void status();
    static bool document_verb(const std::string& verb);
    bool view_operation(const std::string& verb, const std::string& arg, std::string& error);
    bool document_operation(const std::string& verb, const std::string& arg, std::string& error);
    bool parse_target_type(const std::string& word, unsigned long& type);
    void classes();
    bool sequenced(const std::string& extension, std::string& error);
    Host& host_;
    SessionDriver& driver_;
    std::ostream& out_;
};

}  // namespace plotara
