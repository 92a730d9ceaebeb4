// plotara: the host program. Runs session scripts (one host operation per
// line) or a single operation, with the extensions loaded.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/host.h"
#include "host/session.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/sys/session_notify.h"
#include "platform/ui/driver.h"

namespace fs = std::filesystem;

namespace {

const char kHelp[] = R"(Usage: plotara [options] run SCRIPT
       plotara [options] COMMAND [ARGUMENTS]

Runs the Plotara host with its extensions. A session script holds one host
operation per line; blank lines and lines starting with '#' are skipped.
"run -" reads the script from standard input. A single COMMAND is one such
line given on the command line.

Commands:
  new [recovered] [hold]
                       create a new document (it becomes the active one);
                       "recovered" restores it from a crash recovery buffer,
                       "hold" keeps the document-ready event until "ready"
  save PATH            save the active document; the file type follows the
                       extension: .zemcht, .zemset (plain), .sigcht, .sigset (signed)
  open PATH [settings|imported|recovered] [hold]
                       open a document file (it becomes the active one):
                       as the settings of a new document, as an imported file
                       or as one restored after a crash
  ready                announce that the active document is ready
  close                close the active document
  export-log PATH      export the active document's audit log; the format follows
                       the extension (.xml)
  log [settings]       print the active document's audit log (the data log, or
                       the settings log) as XML
  hardware PODS        the input hardware changes: PODS describes the new pods
                       ("\n" is a line break); every open document hears of it
  lock, unlock         the person locks or unlocks the desktop session

Operations on the active document (each first passes the extensions'
message filters, which may refuse it):
  rename N TITLE       rename channel N (from 1)
  enable N 1|0         switch channel N on or off
  speed HZ             set the sampling speed
  display N            change how channel N is displayed
  display-settings     change the display settings
  edit                 edit recorded data values
  delete-data          delete the recorded data
  do [type=N] NAME [| DETAIL]
                       perform an action (undoable); "\n" in DETAIL is a line break
  undo, redo           undo or redo the last action
  sample [BLOCKS [SAMPLES]]
                       record blocks of synthetic data (default 1 block of
                       1000 samples per channel)
  monitor [BLOCKS [SAMPLES]]
                       sample blocks that are only monitored, not kept
  start, stop          start or stop sampling; while sampling, a save records
                       one more block as the file is written
  message ID [FLAGS [TYPE]]
                       run a host operation by its identifier; TYPE is data,
                       settings, layout or a number
  event A|B OFFSET [ARG]
                       raise a host event of the document (A) or sampling (B) class
  fail NAME | WHY      an action that the host could not complete, and why
  macro [NAME]         a macro plays on the document (it starts and ends)
  device-message DEVICE NUMBER DATA TITLE | TEXT
                       a message from a device: DEVICE a GUID or 0 (none),
                       DATA its private bytes in hex ("0aff") or "-"
  audit-event SENDER TEXT
                       send an event text to the active document's audit log as
                       another extension would (SENDER: the sender value)
  menu [TEXT]          list the menu commands, or run the one whose path holds TEXT
  view                 show the active view (the audit-log view) as text
  click TEXT           press the active view's button with that text
  select TEXT          select the first row of the view's tree that starts with TEXT
  fill N TEXT          the text for the N-th edit field of the next dialog
  copy                 copy from the active view (the audit log as text)
  clipboard            print the clipboard's text
  status               print the active document's state as the extensions report it
  answer WORD          the answer for the next message box or dialog: yes, no,
                       ok, cancel, retry, abort, ignore or help
  classes              list the registered class objects in registration order
  sequenced EXT        ask the sequenced-save policies about saving the active
                       document as EXT (zemcht, zemset, sigcht, sigset)
  command ID           run the host command with this identifier (hex with 0x)

Options:
  --app-dir DIR        the host program folder (ZRV.ini and other files);
                       default: the folder of the plotara program
  --extensions DIR     the folder of the extension libraries;
                       default: the "extensions" folder beside the program
  --host-version X.Y   the host version to report (default 9.0)
  --mode WORD          the host's mode word (default 0)
  --home DIR           the per-user state folder (default: $ZRV_HOME, else
                       $XDG_DATA_HOME/zrv, else ~/.local/share/zrv)
  --answers FILE       answers for message boxes, one word per line, used
                       after the script's own answers
  -h, --help           show this text

Every message box appears on standard output with its caption, its text and
the answer it got; every dialog with its caption, texts, buttons and the
button pressed (the scripted answer, else OK, then Cancel). At a terminal, boxes,
dialog buttons and dialog fields without a scripted answer are asked.
)";

int usage_error(const std::string& what) {
    std::cerr << "plotara: " << what << "\nTry 'plotara --help'.\n";
    return 2;
}

bool parse_version(const std::string& s, DWORD& major, DWORD& minor) {
    unsigned a = 0, b = 0;
    char dot = 0, extra = 0;
    if (std::sscanf(s.c_str(), "%u%c%u%c", &a, &dot, &b, &extra) != 3 || dot != '.' || a > 0xFFFF || b > 0xFFFF)
        return false;
    major = a;
    minor = b;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plotara::Options options;
    fs::path self = fs::path(sys::utf16_to_utf8(sys::module_file_name(nullptr))).parent_path();
    options.appDir = self;
    options.extensionsDir = self / "extensions";
    std::vector<std::string> words;
    std::string answersFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--app-dir") {
            if (!value(v)) return usage_error("--app-dir needs a folder");
            options.appDir = v;
        } else if (a == "--extensions") {
            if (!value(v)) return usage_error("--extensions needs a folder");
            options.extensionsDir = v;
        } else if (a == "--host-version") {
            if (!value(v) || !parse_version(v, options.majorVersion, options.minorVersion))
                return usage_error("--host-version needs a version such as 9.0");
        } else if (a == "--mode") {
            char* end = nullptr;
            if (!value(v)) return usage_error("--mode needs a number");
            unsigned long m = std::strtoul(v.c_str(), &end, 0);
            if (v.empty() || *end || m > 0xFFFFFFFFul) return usage_error("--mode needs a number such as 0x80000000");
            options.modeWord = static_cast<DWORD>(m);
        } else if (a == "--home") {
            if (!value(v)) return usage_error("--home needs a folder");
            options.home = v;
        } else if (a == "--answers") {
            if (!value(answersFile)) return usage_error("--answers needs a file");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage_error("unknown option " + a);
        } else {
            words.assign(argv + i, argv + argc);
            break;
        }
    }
    if (words.empty()) return usage_error("nothing to do");

    std::vector<std::string> lines;
    std::string origin;
    if (words[0] == "run") {
        if (words.size() != 2) return usage_error("run needs exactly one script (or - for standard input)");
        origin = words[1];
        std::ifstream file;
        std::istream* in = &std::cin;
        if (words[1] != "-") {
            file.open(words[1]);
            if (!file) {
                std::cerr << "plotara: cannot read the script " << words[1] << "\n";
                return 2;
            }
            in = &file;
        }
        for (std::string line; std::getline(*in, line);) lines.push_back(line);
    } else {
        std::string line;
        for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
        lines.push_back(line);
        origin = "command line";
    }

    bool terminal = isatty(0) && isatty(1) && !(words[0] == "run" && words[1] == "-");
    auto driver = std::make_shared<plotara::SessionDriver>(std::cout, terminal ? &std::cin : nullptr);
    if (!answersFile.empty()) {
        std::ifstream in(answersFile);
        if (!in) {
            std::cerr << "plotara: cannot read the answers file " << answersFile << "\n";
            return 2;
        }
        for (std::string w; in >> w;)
            if (!driver->add_later_answer(w)) return usage_error("unknown answer \"" + w + "\" in " + answersFile);
    }
    ui::set_driver(driver);

    // The "lock" and "unlock" operations stand for the person at the desktop.
    sys::simulate_session_changes();
    plotara::Host host(options, [](const std::string& line) { std::cout << line << std::endl; });
    plotara::Session session(host, *driver, std::cout);
    host.load_extensions();
    int rc = session.run(lines, origin);
    ui::set_driver(nullptr);
    return rc;
}
