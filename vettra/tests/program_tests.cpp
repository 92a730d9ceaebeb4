// The vettra program end to end: against the real zrv-authd on loopback, and
// against a scripted server for the exit statuses, JSON and the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "vettra/tests/script_server.h"

using authd_test::run_program;
using vettra_test::line;
using vettra_test::ScriptServer;

namespace {

namespace fs = std::filesystem;

// Asks the platform for the current user's name in its SAM-compatible form and converts the length
// reported back in size to UTF-8. A failed call records a test failure but still returns whatever
// the buffer holds, so the row texts below would then mismatch too.
std::string account() {
    char16_t name[513] = {};
    ULONG size = 513;
    EXPECT_TRUE(sys::GetUserNameExW(sys::NameSamCompatible, name, &size));
    return sys::utf16_to_utf8(std::u16string(name, size));
}

// Text after the last line feed is dropped, so "a\nb" gives {"a"} and text without any line feed
// gives no lines. The row count below relies on every row ending in a line feed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        out.push_back(text.substr(at, lf - at));
    return out;
}

// mkdtemp replaces the XXXXXX in place with a unique name and creates that directory. Construction
// throws when it fails.
struct TempDir {
    fs::path path;
    TempDir() {
        char dir[] = "/tmp/vettra_test_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        path = dir;
    }
    ~TempDir() {
        // Errors from the recursive removal are swallowed so that the destructor never throws.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The runs are in order: each must() changes the server's state for the next run. The user row
// goes from unknown, to no certificates, to a certificate but disabled, to enabled, and only the
// last run exits 0.
TEST(Program, AllFourPassAgainstTheRealServer) {
    authd_test::AuthdProcess authd;
    const std::string where = "127.0.0.1:" + std::to_string(authd.port());
    // Not yet registered: the user row fails.
    authd_test::CommandResult r = run_program({ZRV_VETTRA_PATH, "--once", "--server", where});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\u2717 Usercode Known to Server: " + account() + " not in service configuration."),
              std::string::npos)
        << r.out;

    // Registered without a certificate in use, or disabled: this user cannot sign.
    authd.must({"add-user", account(), "Vettra Tester"});
    r = run_program({ZRV_VETTRA_PATH, "--once", "--server", where});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\u2717 Usercode Known to Server: No, " + account() + " has 0 registered certificates."),
              std::string::npos)
        << r.out;
    TempDir app;
    const std::string pem = (app.path / "tester.pem").string();
    // Makes a self-signed certificate with openssl, which must be on the PATH. The key goes to
    // /dev/null because only the certificate file is registered.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=Tester -days 2 "
                           "-out '" + pem + "' 2>/dev/null").c_str()),
              0);
    authd.must({"register-cert", account(), pem});
    authd.must({"disable-user", account()});
    r = run_program({ZRV_VETTRA_PATH, "--once", "--server", where});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\u2717 Usercode Known to Server: " + account() + " is disabled in service configuration."),
              std::string::npos)
        << r.out;
    authd.must({"enable-user", account()});

    r = run_program({ZRV_VETTRA_PATH, "--once", "--server", where});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The count of four checks that no other row or stray line is printed.
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0], "\u2713 127.0.0.1 exists: 127.0.0.1 is 127.0.0.1.");
    // rfind(prefix, 0) == 0 tests only the start of the row, since the rest of the service text
    // and the clock offset vary from run to run.
    EXPECT_EQ(rows[1].rfind("\u2713 ZRV Service Running: zrv-authd running: 1 user, ", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("\u2713 Clock Synchronization OK: Local clock consistent with server (", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3], "\u2713 Usercode Known to Server: Yes, " + account() + " has 1 registered certificate.");

    // The deployment setting: ZRVServer.ini in the host program folder.
    std::ofstream(app.path / "ZRVServer.ini") << "[AuthServer]\nHost=localhost\nPort=" << authd.port() << "\n";
    // No --server is given, so the host and port must come from the ini file in --app-dir. The
    // host row then reads "localhost", and bitmap 138 goes with a passed result.
    r = run_program({ZRV_VETTRA_PATH, "--once", "--json", "--app-dir", app.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("{\"server\": \"localhost:" + std::to_string(authd.port()) + "\", \"version\": \"", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("{\"label\": \"localhost exists:\", \"result\": \"passed\", \"bitmap\": 138, \"text\": "
                         "\"localhost is 127.0.0.1.\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"exit\": 0}\n"), std::string::npos) << r.out;
}

TEST(Program, ExitStatusesAndTheTerminal) {
    ScriptServer server({
        {114, line("214 up")},
        {107, line("207 not a time")},
        {108, line("208 1 registered certificates")},
    });
    // The unparsable time makes the clock row "?" rather than a failure, and the exit status 2 is
    // set apart from 1, which is kept for a failed row.
    authd_test::CommandResult r = run_program({ZRV_VETTRA_PATH, "--once", "--server", server.where()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("? Clock Synchronization OK: Unexpected server response: not a time\n"), std::string::npos)
        << r.out;

    // A server nobody can reach: the service row fails and the rest cannot be checked.
    r = run_program({ZRV_VETTRA_PATH, "--once", "--server", "127.0.0.1:1"});
    // Uses a different address, so this run sends nothing to the scripted server and leaves the
    // request count below alone.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;

    // At a terminal (here, lines on standard input): the dialog as text,
    // Refresh, then Exit.
    TempDir dir;
    std::ofstream(dir.path / "input") << "refresh\nexit\n";
    // The shell only redirects standard input from the file. exec makes its exit status the
    // program's own.
    r = run_program({"/bin/sh", "-c",
                     std::string("exec '") + ZRV_VETTRA_PATH + "' --server " + server.where() + " < '" +
                         (dir.path / "input").string() + "'"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[dialog] Morvane ZRV Checklist\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  | Unexpected server response: not a time\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("buttons: Refresh, Exit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-> Refresh"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-> Exit"), std::string::npos) << r.out;
    // Each run sends three requests, one each for codes 114, 107 and 108. Three runs gives nine.
    EXPECT_EQ(server.requests().size(), 3u * 3u);  // the --once run, the first paint, Refresh

    // Usage errors exit 3, while --help exits 0.
    EXPECT_EQ(run_program({ZRV_VETTRA_PATH, "--bogus"}).exitCode, 3);
    EXPECT_EQ(run_program({ZRV_VETTRA_PATH, "--json"}).exitCode, 3);
    EXPECT_EQ(run_program({ZRV_VETTRA_PATH, "--server", "nocolon", "--once"}).exitCode, 3);
    EXPECT_EQ(run_program({ZRV_VETTRA_PATH, "--help"}).exitCode, 0);
}

// A port is 1 to 65535, on the command line and in ZRVServer.ini: the port
// of a server that listens, plus 65536, was that server's before.
TEST(Program, APortIsOneTo65535) {
    ScriptServer server({{114, line("214 up")}});
    // Adds 65536 to the listening port. A port read modulo 65536 would reach the live server,
    // which the empty request list at the end rules out.
    const std::string wrapped = std::to_string(std::stoi(server.where().substr(server.where().rfind(':') + 1)) + 65536);
    for (const std::string& port : {wrapped, std::string("abc"), std::string("-1"), std::string("0")}) {
        SCOPED_TRACE(port);
        authd_test::CommandResult r = run_program({ZRV_VETTRA_PATH, "--once", "--server", "127.0.0.1:" + port});
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("vettra: --server needs HOST:PORT, the port from 1 to 65535"), std::string::npos) << r.err;
        TempDir app;
        std::ofstream(app.path / "ZRVServer.ini") << "[AuthServer]\nHost=127.0.0.1\nPort=" << port << "\n";
        r = run_program({ZRV_VETTRA_PATH, "--once", "--app-dir", app.path.string()});
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        // The ini error is the whole of standard error, and standard output stays empty, so
        // nothing runs before the port is checked.
        EXPECT_EQ(r.err, "vettra: The authorization server's port in " + (app.path / "ZRVServer.ini").string() +
                             " is not a port from 1 to 65535: Port=" + port + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// The images are bitmap files another program recognises.
TEST(Program, WritesItsImagesAsBitmapFiles) {
    TempDir dir;
    for (const char* id : {"138", "139", "140"}) {
        const std::string file = (dir.path / (std::string(id) + ".bmp")).string();
        // Ids 138, 139 and 140 each make a 16 by 15, 8-bit PC bitmap, while 137 is refused with
        // status 3.
        ASSERT_EQ(run_program({ZRV_VETTRA_PATH, "--bitmap", id, file}).exitCode, 0);
        const authd_test::CommandResult f = run_program({"/usr/bin/file", "-b", file});
        EXPECT_NE(f.out.find("PC bitmap"), std::string::npos) << f.out;
        EXPECT_NE(f.out.find("16 x 15 x 8"), std::string::npos) << f.out;
    }
    EXPECT_EQ(run_program({ZRV_VETTRA_PATH, "--bitmap", "137", (dir.path / "x.bmp").string()}).exitCode, 3);
}

}  // namespace
