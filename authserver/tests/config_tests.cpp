// The settings: a configuration file's lines, their errors with file and
// line, and the command line's keys (which are the same).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "authserver/config.h"

namespace {

// A temporary file holding the given text, so each case reads a real path. mkstemp makes a unique
// name from the XXXXXX template and throws std::runtime_error if it fails; the descriptor is
// closed at once and the file is rewritten by name through an ofstream.
struct ConfigFile {
    explicit ConfigFile(const std::string& text) {
        char name[] = "/tmp/authd_conf_XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        ::close(fd);
        path = name;
        std::ofstream(path) << text;
    }
    // Removing the file in the destructor deletes it when each loop iteration or test leaves
    // scope.
    ~ConfigFile() { std::remove(path.c_str()); }
    std::string path;
};

// The text mixes forms the reader must accept: a comment line, blanks around key and value, an
// empty line, a CRLF ending and a fractional timeout, so "line-timeout = 2.5" becomes 2500 ms.
TEST(Settings, AFileSetsEveryKey) {
    ConfigFile f(
        "# zrv-authd\n"
        "db = /srv/authd/authd.db\n"
        "  listen=[::1]:7000  \n"
        "\n"
        "clock-tolerance = 60\r\n"
        "max-connections = 9\n"
        "max-line = 4096\n"
        "line-timeout = 2.5\n"
        "idle-timeout = 90\n"
        "threads = 3\n"
        "full-name = any\n");
    Authd::Settings s;
    // The default is checked first, so the later EXPECT_FALSE shows that "full-name = any" changed
    // it.
    EXPECT_TRUE(s.policy.registeredNameOnly) << "by default";
    Authd::read_config_file(f.path, s);
    EXPECT_EQ(s.db, "/srv/authd/authd.db");
    // A bracketed IPv6 value loses its brackets: "[::1]:7000" gives address "::1" and port 7000.
    EXPECT_EQ(s.server.address, "::1");
    EXPECT_EQ(s.server.port, 7000);
    EXPECT_EQ(s.policy.clockTolerance, std::chrono::seconds(60));
    EXPECT_EQ(s.server.maxConnections, 9u);
    EXPECT_EQ(s.server.maxLineUnits, 4096u);
    EXPECT_EQ(s.server.lineTimeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(s.server.idleTimeout, std::chrono::seconds(90));
    EXPECT_EQ(s.server.threads, 3u);
    EXPECT_FALSE(s.policy.registeredNameOnly);

    // apply_setting takes the same keys as the file, so the command line can override a value read
    // from it; port 0 lies inside the accepted 0 to 65535.
    Authd::apply_setting(s, "listen", "0.0.0.0:0");
    EXPECT_EQ(s.server.address, "0.0.0.0");
    EXPECT_EQ(s.server.port, 0);
}

TEST(Settings, ErrorsNameTheFileAndLine) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"db = a\nlisten 1\n", ":2: expected \"key = value\""},
        {"colour = blue\n", ":1: unknown setting \"colour\""},
        {"listen = 6769\n", ":1: listen takes ADDRESS:PORT"},
        {"listen = 127.0.0.1:65536\n", "the port of listen takes a whole number from 0 to 65535"},
        {"listen = [::1:80\n", "listen takes [IPv6]:PORT"},
        {"clock-tolerance = -5\n", "clock-tolerance takes a whole number"},
        {"max-connections = 0\n", "max-connections takes a whole number from 1"},
        {"line-timeout = 0\n", "line-timeout takes seconds"},
        {"line-timeout = 1.2345\n", "line-timeout takes seconds"},
        {"threads = two\n", "threads takes a whole number"},
        {"db =\n", "db takes a file name"},
        {"full-name = off\n", "full-name takes \"registered\" or \"any\""},
    };
    for (const Case& c : cases) {
        ConfigFile f(c.text);
        Authd::Settings s;
        try {
            Authd::read_config_file(f.path, s);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Authd::SettingError& e) {
            std::string what = e.what();
            // rfind with start position 0 returns 0 only when the message begins with the path and
            // its colon.
            EXPECT_EQ(what.rfind(f.path + ":", 0), 0u) << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        }
    }
    Authd::Settings s;
    // A file that cannot be opened is reported as a SettingError too, not as another exception.
    EXPECT_THROW(Authd::read_config_file("/no/such/authd.conf", s), Authd::SettingError);
}

}  // namespace

namespace {

// The sample shipped in packaging/ reads without error and states the
// built-in defaults, so that it documents them truly.
TEST(Settings, TheSampleConfigurationStatesTheDefaults) {
    // Both Settings start as defaults; only `file` is overwritten by the sample, and every field
    // is compared. ZRV_PACKAGING_DIR must be a string literal, since it is joined to the file name
    // by literal concatenation.
    Authd::Settings file, defaults;
    Authd::read_config_file(ZRV_PACKAGING_DIR "/zrv-authd.conf", file);
    EXPECT_EQ(file.db, defaults.db);
    EXPECT_EQ(file.server.address, defaults.server.address);
    EXPECT_EQ(file.server.port, defaults.server.port);
    EXPECT_EQ(file.policy.clockTolerance, defaults.policy.clockTolerance);
    EXPECT_EQ(file.server.maxConnections, defaults.server.maxConnections);
    EXPECT_EQ(file.server.maxLineUnits, defaults.server.maxLineUnits);
    EXPECT_EQ(file.server.lineTimeout, defaults.server.lineTimeout);
    EXPECT_EQ(file.server.idleTimeout, defaults.server.idleTimeout);
    EXPECT_EQ(file.server.threads, defaults.server.threads);
    EXPECT_EQ(file.policy.registeredNameOnly, defaults.policy.registeredNameOnly);
}

}  // namespace
