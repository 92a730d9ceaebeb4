// Runs the real plotara program with chosen extensions, options and files,
// and collects what it printed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Result {
    int exitCode = -1;
    std::string out;  // standard output (the transcript)
    std::string err;  // standard error
    std::string events;  // what the audit-log double recorded
};

class Plotara {
public:
    Plotara();  // a fresh folder for this run's home, app dir and extensions
    ~Plotara();

    // Copies in (by link) an extension library from the build.
    Plotara& with_extension(const std::string& library);   // e.g. "libzrv_client.so"
    Plotara& with_test_double(const std::string& library);  // e.g. "libannalix_double.so"
    // Writes a file into the host program folder (ZRV.ini, ...).
    Plotara& with_app_file(const std::string& name, const std::string& content);
    Plotara& with_args(std::vector<std::string> args);
    // An environment variable for the runs (the test doubles read theirs).
    Plotara& with_env(const std::string& name, const std::string& value);

    Result run_script(const std::string& script);
    // One operation given on the command line ("plotara [options] COMMAND ...").
    Result run_command(const std::vector<std::string>& command);

    const std::filesystem::path& app_dir() const { return app_; }
    // The per-user state folder the runs use (--home).
    const std::filesystem::path& home() const { return home_; }
    // A folder of this run's own, for the files a script writes.
    const std::filesystem::path& root() const { return root_; }

private:
    // Runs plotara with this run's folders and options, then `tail`.
    Result run(const std::vector<std::string>& tail);
    std::filesystem::path root_, app_, ext_, home_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> env_;
};

// The events the double recorded, one text each.
std::vector<std::string> events_of(const Result& r);

// The ZRV client's part of the last "status" a run printed: its ZRV,
// modification and signature status.
std::string status_line(const std::string& out);

// What a shell command prints on standard output.
std::string output_of(const std::string& command);

// Python's reading of a container: its entries, the ZRV client's status
// record and the counts of its signature history ("history VERSION [a, b]").
std::string inspect_container(const std::string& container);

// A text quoted for the shell.
std::string quote(const std::string& s);

// Runs a program of the build's bin folder with arguments; its exit code.
int run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace e2e
