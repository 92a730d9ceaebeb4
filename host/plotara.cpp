// plotara: the host program. Runs session scripts (one host operation per
// line) or a single operation, with the extensions loaded.
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/host.h"
#include "host/print.h"
#include "host/session.h"
#include "host/settings.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/module.h"
#include "platform/sys/session_notify.h"
#include "platform/ui/driver.h"

namespace fs = std::filesystem;

namespace {

// Printed by --help as this text, then the session's list of commands, then kHelpEnd; it describes
// how main splits the command line and how a script line is quoted.
const char kHelpStart[] = R"(Usage: plotara [options] run SCRIPT
       plotara [options] COMMAND [ARGUMENTS]

Runs the Plotara host with its extensions. A session script holds one host
operation per line; blank lines and lines starting with '#' are skipped.
"run -" reads the script from standard input. A single COMMAND is one such
line given on the command line. In a script, an argument with blanks (a file
name) goes in double quotes; "" inside the quotes stands for one quote.
)";

// The options and exit codes listed here are the ones the option loop in main accepts and returns,
// so an option added there belongs here too.
const char kHelpEnd[] = R"(
Options:
  --app-dir DIR        the host program folder (ZRV.ini and other files);
                       default: the folder of the plotara program
  --extensions DIR     the folder of the extension libraries;
                       default: the "extensions" folder beside the program
  --host-version X.Y   the host version to report (default 9.0)
  --mode WORD          the host's mode word (default 0)
  --home DIR           the per-user state folder (default: $ZRV_HOME, else
                       $XDG_DATA_HOME/zrv, else ~/.local/share/zrv)
  --machine-dir DIR    the machine-wide state folder, where the machine's
                       registry is kept (default: $ZRV_MACHINE_DIR, else
                       /var/lib/zrv)
  --boot-log FILE      where the extensions' standard error goes: their boot
                       log ("ZEMBOOTLOG: " trace lines) and other notes;
                       appended to FILE, by default plotara-boot.log in the
                       per-user state folder; "-" keeps them on standard error
  --answers FILE       answers for message boxes, one word per line, used
                       after the script's own answers
  --keep-going         run every line of the script, also after a line that
                       failed (the exit status is still 1)
  -h, --help           show this text

Every message box appears on standard output with its caption, its text and
the answer it got; every dialog with its caption, texts, buttons and the
button pressed (the scripted answer, else OK, then Cancel). At a terminal, boxes,
dialog buttons and dialog fields without a scripted answer are asked.

Exit status:
  0  every operation was done
  1  an operation failed or was refused (a message filter refused it, a save
     or an open failed, sampling was refused, there was no document, ...);
     "run" names the line and the reason on standard error and stops there
     unless --keep-going is given; a line of a script that is not a command
     fails the same way
  2  usage error: an unknown option, a script or answers file that cannot be
     read, a boot log that cannot be written, or a COMMAND that is unknown
     or has arguments it does not take
)";

// Prints the reason and a pointer to the help on standard error, then returns the usage status 2,
// so main can end with return usage_error(...).
int usage_error(const std::string& what) {
    std::cerr << "plotara: " << what << "\nTry 'plotara --help'.\n";
    return 2;
}

// Accepts exactly "A.B" with both parts at most 0xFFFF. sscanf returns 3 only when nothing follows
// the minor part, because the second %c matches any trailing character. "9.0" gives 9 and 0.
// "9.0x" and "9.0 " give 4 conversions and "9" gives 1, so all three are refused and major and
// minor stay as they were.
bool parse_version(const std::string& s, DWORD& major, DWORD& minor) {
    unsigned a = 0, b = 0;
    char dot = 0, extra = 0;
    if (std::sscanf(s.c_str(), "%u%c%u%c", &a, &dot, &b, &extra) != 3 || dot != '.' || a > 0xFFFF || b > 0xFFFF)
        return false;
    major = a;
    minor = b;
    return true;
}

// The extensions' standard error (their boot log's trace, mostly) goes to a
// file, so that plotara's standard error holds the host's own messages.
const char kBootLogName[] = "plotara-boot.log";

// Opens the boot log for appending and routes captured standard error into it. When the file
// cannot be opened, it says why and returns false. The handle is a function-level static because
// the capture lambda captures nothing and reaches the file that way.
bool connect_boot_log(const fs::path& file) {
    std::error_code ec;
    // A folder that cannot be made is not reported here; fopen below then fails, and strerror
    // names the reason.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // Appended, so that runs sharing a folder keep each other's lines. Kept
    // open to the end: extensions may still write as the process exits.
    static std::FILE* log = nullptr;
    log = std::fopen(file.c_str(), "a");
    if (!log) {
        std::cerr << "plotara: cannot write the boot log " << file.string() << ": " << std::strerror(errno)
                  << "\n(--boot-log - keeps it on standard error)\n";
        return false;
    }
    // Each captured piece arrives as UTF-16, is written as UTF-8 and is flushed at once, so
    // nothing is left in the buffer if the process ends abruptly.
    sys::set_stderr_capture([](std::u16string_view text) {
        std::string s = sys::utf16_to_utf8(text);
        std::fwrite(s.data(), 1, s.size(), log);
        std::fflush(log);
    });
    return true;
}

}  // namespace

// Options are read up to the first word that is not an option; that word and all after it are the
// command. The script, the boot log and the answers are each checked before the host exists, so
// every usage error returns 2 with nothing loaded.
int main(int argc, char** argv) {
    plotara::Options options;
    // The program folder and the extensions folder default to the folder of the running program's
    // file; --app-dir and --extensions replace them.
    fs::path self = fs::path(sys::utf16_to_utf8(sys::module_file_name(nullptr))).parent_path();
    options.appDir = self;
    options.extensionsDir = self / "extensions";
    std::vector<std::string> words;
    std::string answersFile, bootLog;
    bool keepGoing = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and steps past it; returns false when the
        // option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::cout << kHelpStart << plotara::Session::commands_help() << kHelpEnd;
            return 0;
        } else if (a == "--keep-going") {
            keepGoing = true;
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
            // Every module's per-user state (certificate stores, the user's
            // registry hive) follows the host's.
            ::setenv("ZRV_HOME", v.c_str(), 1);
        } else if (a == "--machine-dir") {
            if (!value(v)) return usage_error("--machine-dir needs a folder");
            // The machine registry is found through the environment, by every module alike.
            ::setenv("ZRV_MACHINE_DIR", v.c_str(), 1);
        } else if (a == "--boot-log") {
            if (!value(bootLog) || bootLog.empty())
                return usage_error("--boot-log needs a file (or - for standard error)");
        } else if (a == "--answers") {
            if (!value(answersFile)) return usage_error("--answers needs a file");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage_error("unknown option " + a);
        } else {
            // Everything from here on is the command, options included: "plotara run s.txt
            // --keep-going" gives run three words, and run fails its check below.
            words.assign(argv + i, argv + argc);
            break;
        }
    }
    if (words.empty()) return usage_error("nothing to do");

    bool script = words[0] == "run";
    std::vector<std::string> lines;
    if (script) {
        if (words.size() != 2) return usage_error("run needs exactly one script (or - for standard input)");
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
        // The whole script is read up front, so with "run -" standard input is used up; the
        // terminal check below then rules it out for answers.
        for (std::string line; std::getline(*in, line);) lines.push_back(line);
    }

    // With "-" this is skipped, and the extensions write to standard error. With no --boot-log the
    // log is plotara-boot.log in the --home folder, else in default_home(); a given file is used
    // as it stands. The log is connected before the host is made, so output written while the
    // extensions load is captured.
    if (bootLog != "-") {
        fs::path file = bootLog.empty() ? (options.home.empty() ? plotara::default_home() : options.home) / kBootLogName
                                        : fs::path(bootLog);
        if (!connect_boot_log(file)) return 2;
    }

    // Questions go to the person only when standard input and output are both terminals and
    // standard input does not carry the script.
    bool terminal = isatty(0) && isatty(1) && !(script && words[1] == "-");
    // The driver writes every box and dialog to standard output and reads from standard input only
    // when it is given one.
    auto driver = std::make_shared<ui::AnswersDriver>(std::cout, terminal ? &std::cin : nullptr);
    if (!answersFile.empty()) {
        std::ifstream in(answersFile);
        if (!in) {
            std::cerr << "plotara: cannot read the answers file " << answersFile << "\n";
            return 2;
        }
        // Answers are whitespace-separated words, each checked by add_answer; a word it does not
        // know ends the run as a usage error that names it.
        for (std::string w; in >> w;)
            if (!driver->add_answer(w)) return usage_error("unknown answer \"" + w + "\" in " + answersFile);
    }
    // Installed before the host and session are made, and cleared with nullptr before main
    // returns.
    ui::set_driver(driver);

    // The "lock" and "unlock" operations stand for the person at the desktop.
    sys::simulate_session_changes();
    // Each line the host reports goes to standard output, flushed by endl.
    plotara::Host host(options, [](const std::string& line) { std::cout << line << std::endl; });
    plotara::Session session(host, *driver, std::cout);
    std::string command;
    // Joins the words with single spaces into one command line for run_command; it is used only
    // when there is no script.
    for (const auto& w : words) command += (command.empty() ? "" : " ") + w;
    int rc = 0;
    if (script) {
        // For a script, loading the extensions is handed to run as a callback; a single command
        // loads them first and then runs.
        rc = session.run(lines, words[1], keepGoing, [&] { host.load_extensions(); });
    } else {
        host.load_extensions();
        rc = session.run_command(command);
    }
    // The driver is cleared and print resources are released while host and session are still
    // alive; both are destroyed when main returns.
    ui::set_driver(nullptr);
    plotara::release_print_resources();
    return rc;
}
