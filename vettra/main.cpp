// vettra: the workstation checklist. Checks this workstation against the
// authorization server (name, service, clock, user) in dialog 102, at a
// terminal, or once with the rows printed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "framework/network.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "vettra/dialog.h"
#include "vettra/resource.h"

namespace fs = std::filesystem;
using namespace Vettra;

namespace {

// Process exit codes as listed in kHelp; this kNotDetermined is the exit status 2, not
// resources::kNotDetermined, the image id.
constexpr int kAllPassed = 0, kSomeFailed = 1, kNotDetermined = 2, kUsage = 3;

const char kHelp[] = R"(Usage: vettra [options]

Checks this workstation against the authorization server, in this order:
the server's host name resolves to exactly one address, the service answers
a status request, the local clock agrees with the server's within 60
seconds, and the logged-on user is known to the server.

Without --once it shows the checklist dialog as text and asks for its
buttons: "refresh" runs the checks again, "exit" (or the end of the input)
closes it.

Options:
  --app-dir DIR      the host program folder whose ZRVServer.ini names the
                     server ([AuthServer] Host=, Port=; default localhost,
                     6769); default: the folder of the vettra program
  --server HOST:PORT the server to check, instead of ZRVServer.ini's (a
                     port from 1 to 65535)
  --once             run the checks once, print the four rows and exit
  --json             with --once: print the rows as JSON
  --bitmap ID FILE   write the row image ID (138, 139 or 140) as a BMP file
  -h, --help         show this text

With --once every row is printed as a sign and its text: a tick (passed),
a cross (failed) or a question mark (could not be determined).

Exit status:
  0  every check passed (and without --once: the dialog was closed)
  1  a check failed
  2  a check could not be determined (and none failed)
  3  usage error, a ZRVServer.ini whose port is not one, or a file that
     cannot be written
)";

// Returns kUsage so that callers can return its result straight from main.
int usage_error(const std::string& what) {
    std::cerr << "vettra: " << what << "\nTry 'vettra --help'.\n";
    return kUsage;
}

std::string utf8(const std::u16string& s) { return sys::utf16_to_utf8(s); }

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The JSON result word for a row image id; any id other than passed or failed reads as "not
// determined".
const char* result_word(int image) {
    switch (image) {
        case resources::kPassed: return "passed";
        case resources::kFailed: return "failed";
        default: return "not determined";
    }
}

// A definite failure says more than a check that could not be made.
int exit_status(const Rows& rows) {
    // A failure outranks an unknown result: rows passed, failed and not determined give 1; rows
    // passed and not determined give 2; only all passed gives 0.
    bool failed = false, unknown = false;
    for (const Row& r : rows) {
        failed |= r.image == resources::kFailed;
        unknown |= r.image != resources::kPassed && r.image != resources::kFailed;
    }
    return failed ? kSomeFailed : unknown ? kNotDetermined : kAllPassed;
}

// Parses the id, asks for the stored image and writes it as a BMP file, returning an exit status.
int write_bitmap(const std::string& idText, const std::string& file) {
    int id = 0;
    try {
        std::size_t used = 0;
        id = std::stoi(idText, &used);
        // stoi stops at the first non-digit, so "138x" uses 3 of 4 characters; such partial text
        // is turned into id 0 and not accepted as 138.
        if (used != idText.size()) id = 0;
    } catch (const std::exception&) {
        id = 0;
    }
    const std::vector<std::uint8_t> bytes = bmp_file(stored_bitmap(id));
    // Empty bytes mean the id named no stored image, which counts as a usage error.
    if (bytes.empty()) return usage_error("--bitmap needs an image id: 138, 139 or 140");
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the stream, so the check below also catches a failed final write, not
    // only a failed open.
    out.close();
    if (!out) {
        std::cerr << "vettra: cannot write " << file << "\n";
        return kUsage;
    }
    return 0;
}

}  // namespace

// The application folder defaults to the folder of the running program; --app-dir replaces it.
int main(int argc, char** argv) {
    fs::path appDir = fs::path(utf8(sys::module_file_name(nullptr))).parent_path();
    std::optional<Network::ServerLocation> server;
    bool once = false, json = false;
    // Options are read in order: --help and --bitmap act and return at once, so any options after
    // them are never looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--once") {
            once = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--app-dir") {
            if (i + 1 >= argc) return usage_error("--app-dir needs a folder");
            appDir = argv[++i];
        } else if (a == "--server") {
            // The assignment inside the condition stores the parsed location; an empty optional,
            // or a missing argument, is a usage error.
            if (i + 1 >= argc || !(server = Network::parse_server(argv[++i])))
                return usage_error("--server needs HOST:PORT, the port from 1 to 65535");
        } else if (a == "--bitmap") {
            if (i + 2 >= argc) return usage_error("--bitmap needs an image id and a file");
            const std::string id = argv[i + 1], file = argv[i + 2];
            return write_bitmap(id, file);
        } else {
            return usage_error("unknown option " + a);
        }
    }
    // --json alone would be silently ignored, so it is refused unless --once is given too.
    if (json && !once) return usage_error("--json goes with --once");

    CheckSettings settings;
    // Appending an empty path component gives the folder a trailing separator before it is handed
    // to server_location.
    settings.server = server ? *server : Network::server_location(sys::utf8_to_utf16((appDir / "").string()));
    // A non-empty problem, such as a bad port in ZRVServer.ini, stops the program with status 3
    // before any network use.
    if (!settings.server.problem.empty()) {
        std::cerr << "vettra: " << settings.server.problem << "\n";
        return kUsage;
    }

    try {
        Network::startup();  // never shut down: the program ends after the dialog
    } catch (const Network::NetworkException& e) {
        const std::u16string text = u"Unable to initialize network!\r\n" + sys::utf8_to_utf16(e.what()) +
                                    u"\r\nThis program requires an active network connection.";
        // With --once a network failure is reported as undetermined (2); in dialog mode the
        // message box is shown and the program exits with 0.
        if (once) {
            std::cerr << "vettra: " << utf8(text) << "\n";
            return kNotDetermined;
        }
        ui::MessageBoxW(nullptr, text.c_str(), kCaption, ui::MB_OK);
        return 0;
    }

    // The interactive mode's status is always 0 once the dialog closes, whatever the rows show.
    if (!once) {
        // A person at a terminal, or lines from standard input.
        ui::set_driver(std::make_shared<ui::TerminalDriver>(std::cin, std::cout));
        ChecklistDialog dialog(settings);
        if (!dialog.create()) {
            std::cerr << "vettra: cannot make the checklist dialog\n";
            return kNotDetermined;
        }
        dialog.run_modal();
        // The driver is cleared before the dialog object's destructor runs.
        ui::set_driver(nullptr);
        return 0;
    }

    ChecklistDialog dialog(settings);
    if (!dialog.create()) {
        std::cerr << "vettra: cannot make the checklist dialog\n";
        return kNotDetermined;
    }
    // Delivers the first paint posted by WM_INITDIALOG, which runs the checks; the rows are read
    // only after this.
    dialog.run_pending();  // the first paint runs the checks
    const Rows rows = dialog.rows();
    // The status is worked out before printing, so JSON output and the process exit code agree.
    const int status = exit_status(rows);
    if (json) {
        // One JSON object: the server as host:service, the version, and per row its label, result
        // word, image id and text.
        std::cout << "{\"server\": " << json_string(settings.server.host + ":" + settings.server.service)
                  << ", \"version\": " << json_string(utf8(resources::kProductVersion)) << ", \"rows\": [";
        for (int r = 0; r < kRows; ++r) {
            const Row& row = rows[static_cast<std::size_t>(r)];
            std::cout << (r ? ", " : "") << "{\"label\": " << json_string(utf8(dialog.label(r))) << ", \"result\": \""
                      << result_word(row.image) << "\", \"bitmap\": " << row.image
                      << ", \"text\": " << json_string(utf8(row.text)) << "}";
        }
        std::cout << "], \"exit\": " << status << "}\n";
    } else {
        for (int r = 0; r < kRows; ++r) {
            const Row& row = rows[static_cast<std::size_t>(r)];
            // One line per row: the sign, the label and the row's text, separated by spaces.
            std::cout << utf8(image_sign(row.image)) << " " << utf8(dialog.label(r)) << " " << utf8(row.text) << "\n";
        }
    }
    return status;
}
