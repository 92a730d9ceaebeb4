/*
 * Runs the plotara host as a child process for end-to-end tests. Each Plotara owns a fresh
 * temporary root with app, extensions and home folders, which the with_ methods fill before a run.
 * run_script writes the script and run builds one shell command line, then gathers stdout, stderr
 * and the events file named by ZRV_TEST_EVENTS into a Result. The free helpers parse those
 * captures, quote shell words and run other built tools. The destructor removes the whole root.
 */
#include "tests/e2e/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {
namespace {
// A file the host never wrote opens as a failed stream, and the insertion then copies nothing, so
// the result is an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// Uses rfind, so the last status report in the transcript wins. For example, "  ZRV Document: ZRV
// Document, Never Saved, Unsigned\n" gives "ZRV Document, Never Saved, Unsigned". With no newline
// after it, the npos length runs substr to the end.
std::string status_line(const std::string& out) {
    const std::string mark = "  ZRV Document: ";
    std::size_t at = out.rfind(mark);
    if (at == std::string::npos) return {};
    at += mark.size();
    return out.substr(at, out.find('\n', at) - at);
}

// Reads the command's stdout until fread returns 0. stderr is caught only if the command redirects
// it, and the exit status that pclose returns is dropped. A failed popen gives an empty string.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

Plotara::Plotara() {
    std::random_device rd;
    // The pid plus a random_device value keeps the roots apart across concurrent test processes
    // and across several Plotara objects in one process.
    root_ = fs::temp_directory_path() / ("zrv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    app_ = root_ / "app";
    ext_ = root_ / "extensions";
    home_ = root_ / "home";
    for (const auto& d : {app_, ext_, home_}) fs::create_directories(d);
}

Plotara::~Plotara() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

Plotara& Plotara::with_extension(const std::string& library) {
    // create_symlink throws if the link already exists, so adding the same library twice fails.
    fs::create_symlink(fs::path(ZRV_EXTENSIONS_DIR) / library, ext_ / library);
    return *this;
}

Plotara& Plotara::with_test_double(const std::string& library) {
    fs::create_symlink(fs::path(ZRV_TEST_EXTENSIONS_DIR) / library, ext_ / library);
    return *this;
}

Plotara& Plotara::with_app_file(const std::string& name, const std::string& content) {
    std::filesystem::create_directories((app_ / name).parent_path());
    std::ofstream(app_ / name, std::ios::binary) << content;
    return *this;
}

// Replaces any earlier arguments rather than adding to them, and they stay for every later run of
// this object.
Plotara& Plotara::with_args(std::vector<std::string> args) {
    args_ = std::move(args);
    return *this;
}

Plotara& Plotara::with_env(const std::string& name, const std::string& value) {
    env_.emplace_back(name, value);
    return *this;
}

Result Plotara::run_script(const std::string& script) {
    fs::path scriptFile = root_ / "session.txt";
    std::ofstream(scriptFile) << script;
    return run({"run", scriptFile.string()});
}

Result Plotara::run_command(const std::vector<std::string>& command) { return run(command); }

// The events file is removed first so that a run writing no events cannot return the previous
// run's events; out and err are truncated by the redirections anyway.
Result Plotara::run(const std::vector<std::string>& tail) {
    fs::path out = root_ / "out.txt", err = root_ / "err.txt", events = root_ / "events.txt";
    std::error_code ec;
    fs::remove(events, ec);
    std::string cmd;
    for (const auto& [name, value] : env_) cmd += name + "=" + quote(value) + " ";
    cmd += "ZRV_TEST_EVENTS=" + quote(events.string()) + " " + quote(std::string(ZRV_BIN_DIR) + "/plotara") +
                      " --app-dir " + quote(app_.string()) + " --extensions " + quote(ext_.string()) + " --home " +
                      quote(home_.string());
    for (const auto& a : args_) cmd += " " + quote(a);
    for (const auto& a : tail) cmd += " " + quote(a);
    // stdin from /dev/null means the host can never wait on a terminal.
    cmd += " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
    int status = std::system(cmd.c_str());
    Result r;
    // A run killed by a signal reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    r.events = slurp(events);
    return r;
}

int run_tool(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = quote(std::string(ZRV_BIN_DIR) + "/" + program);
    for (const auto& a : args) cmd += " " + quote(a);
    int status = std::system((cmd + " </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An event is the text gathered before each "-- sender " line, with its lines joined by newlines.
// Text after the last separator is dropped, so "A\nB\n-- sender x\nC\n" gives just {"A\nB"}.
std::vector<std::string> events_of(const Result& r) {
    std::vector<std::string> list;
    std::string current;
    std::istringstream in(r.events);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("-- sender ", 0) == 0) {
            list.push_back(current);
            current.clear();
        } else {
            current += (current.empty() ? "" : "\n") + line;
        }
    }
    return list;
}

// Python reads the embedded compound file of a container and prints, for
// each of the ZRV client's streams, its size and, for the history, the two
// counts of its compressed records.
std::string inspect_container(const std::string& container) {
    const char* script = R"PY(
import io, struct, sys, tarfile, zlib, olefile
t = tarfile.open(sys.argv[1])
print("entries", [m.name for m in t.getmembers()])
ole = olefile.OleFileIO(io.BytesIO(t.extractfile("data.zemcht").read()))
status = ole.openstream("ZRVStatus").read()
print("status", struct.unpack("<II", status))
hist = ole.openstream("ZRVSignatures").read() if ole.exists("ZRVSignatures") else None
if hist is None:
    print("history absent")
elif not hist:
    print("history empty")
else:
    version = struct.unpack("<I", hist[:4])[0]
    data = zlib.decompressobj().decompress(hist[4:])
    def value(off):
        tag, size, v = struct.unpack("<III", data[off:off + 12])
        assert tag == 0x00010001 and size == 4
        return v, off + 12
    def blob(off):
        assert struct.unpack("<I", data[off:off + 4])[0] == 0x00010004
        n, off = value(off + 4)
        assert struct.unpack("<I", data[off:off + 4])[0] == n
        return data[off + 4:off + 4 + n], off + 4 + n
    off = 0
    counts = []
    for _ in range(2):
        c, off = value(off)
        for _ in range(c):
            b, off = blob(off)
        counts.append(c)
    print("history", version, counts)
)PY";
    // stderr is merged into the output, so a Python traceback or failed assert shows up in the
    // returned text.
    return e2e::output_of("/usr/bin/python3 -c " + e2e::quote(script) + " " + e2e::quote(container) + " 2>&1");
}

}  // namespace e2e
