// For tests of any component that need a real authorization server: runs the
// zrv-authd program on a free loopback port with a database in a temporary
// folder, runs its administration commands (zrv-authd admin ...), and talks
// to it as a client does (UTF-16LE lines). The destructor sends SIGTERM,
// waits for the process and removes the folder.
//
// The program's path comes from the compile definition ZRV_AUTHD_PATH, e.g.
//   target_compile_definitions(my_tests PRIVATE ZRV_AUTHD_PATH="$<TARGET_FILE:zrv-authd>")
//   target_link_libraries(my_tests PRIVATE zrv_authd_test_support)
// Failures throw std::runtime_error with the reason. POSIX only; an object
// belongs to the thread that made it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace authd_test {

// The UTF-16LE bytes of UTF-8 text (test texts are valid UTF-8).
inline std::string to_utf16le(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        std::uint32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= n && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(n) + 1;
        auto unit = [&out](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>((u >> 8) & 0xFF);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// UTF-16LE bytes (whole units) back to UTF-8; an unpaired surrogate becomes "?".
inline std::string from_utf16le(const std::string& bytes) {
    std::string out;
    auto put = [&out](std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            std::uint32_t d = static_cast<unsigned char>(bytes[i + 2]) |
                              (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                put(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                i += 2;
                continue;
            }
        }
        put(c >= 0xD800 && c <= 0xDFFF ? '?' : c);
    }
    return out;
}

// One TCP connection to the server on 127.0.0.1.
class AuthdClient {
public:
    explicit AuthdClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~AuthdClient() { close(); }
    AuthdClient(const AuthdClient&) = delete;
    AuthdClient& operator=(const AuthdClient&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends the sending side: the server reads the end of the stream.
    void shutdown_sending() { ::shutdown(fd_, SHUT_WR); }
    // The client's own port, as the server sees it.
    std::uint16_t local_port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) throw std::runtime_error("getsockname");
        return ntohs(a.sin_port);
    }
    // Sends raw bytes; false when the connection is gone.
    bool send_bytes(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Sends UTF-8 text as one UTF-16LE line.
    bool send_line(const std::string& text) { return send_bytes(to_utf16le(text) + std::string("\n\0", 2)); }
    // The next line as UTF-8, or nothing when the server closed the
    // connection. `guardSeconds` only keeps a broken test from hanging.
    std::optional<std::string> read_line(int guardSeconds = 20) {
        for (;;) {
            for (std::size_t i = 0; i + 1 < pending_.size(); i += 2)
                if (pending_[i] == '\n' && pending_[i + 1] == '\0') {
                    std::string line = from_utf16le(pending_.substr(0, i));
                    pending_.erase(0, i + 2);
                    return line;
                }
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, guardSeconds * 1000);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) throw std::runtime_error("no reply from the server within the guard time");
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // One request, one reply line ("" when the connection closed instead).
    std::string ask(const std::string& line) {
        if (!send_line(line)) return "";
        return read_line().value_or("");
    }

private:
    int fd_ = -1;
    std::string pending_;
};

struct CommandResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs a program with arguments; collects its output.
inline CommandResult run_program(const std::vector<std::string>& argv) {
    char outName[] = "/tmp/authd_outXXXXXX", errName[] = "/tmp/authd_errXXXXXX";
    int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("cannot make temporary files");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    auto slurp = [](int fd) {
        std::string s;
        char buf[4096];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return s;
    };
    CommandResult r;
    r.out = slurp(outFd);
    r.err = slurp(errFd);
    ::unlink(outName);
    ::unlink(errName);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The real server in its own process.
class AuthdProcess {
public:
    // Starts `zrv-authd serve` on 127.0.0.1, a free port, and a new database;
    // `extra` are further serve options (e.g. {"--line-timeout", "0.3"}).
    // The clients' clocks are the test machine's, within the default tolerance.
    explicit AuthdProcess(std::vector<std::string> extra = {}, std::string program = default_program())
        : program_(std::move(program)) {
        char dir[] = "/tmp/zrv_authd_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a temporary folder");
        dir_ = dir;
        db_ = dir_ + "/authd.db";
        // The database exists before the server starts, so administration
        // commands and the server never race to create it.
        CommandResult init = admin({"init"});
        if (init.exitCode != 0) throw std::runtime_error("zrv-authd cannot make its database: " + init.err);
        start(std::move(extra));
    }
    ~AuthdProcess() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    AuthdProcess(const AuthdProcess&) = delete;
    AuthdProcess& operator=(const AuthdProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& database() const { return db_; }
    const std::string& folder() const { return dir_; }
    pid_t pid() const { return pid_; }

    // An administration command on this server's database, e.g.
    // admin({"add-user", "DOM\\ann", "Ann Example"}).
    CommandResult admin(std::vector<std::string> args) const {
        std::vector<std::string> argv{program_, "admin"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--db");
        argv.push_back(db_);
        return run_program(argv);
    }
    // The same, throwing with the command's message when it fails.
    void must(std::vector<std::string> args) const {
        CommandResult r = admin(args);
        if (r.exitCode != 0) throw std::runtime_error("zrv-authd admin " + args.at(0) + " failed: " + r.err);
    }

    // SIGKILL and wait: the server gets no chance to finish anything.
    void kill_hard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Starts the server again on the same database (after stop or kill_hard);
    // it may get another port.
    void restart(std::vector<std::string> extra = {}) {
        if (pid_ > 0) throw std::runtime_error("zrv-authd is still running");
        start(std::move(extra));
    }

    // SIGTERM and wait; the exit code (128 + signal when killed by one), or
    // -1 when it was not running.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static std::string default_program() {
#ifdef ZRV_AUTHD_PATH
        return ZRV_AUTHD_PATH;
#else
        const char* p = std::getenv("ZRV_AUTHD");
        if (!p) throw std::runtime_error("define ZRV_AUTHD_PATH or set ZRV_AUTHD to the zrv-authd program");
        return p;
#endif
    }

private:
    void start(std::vector<std::string> extra) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> argv{program_, "serve", "--db", db_, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The first line names the port: "zrv-authd listening on 127.0.0.1:PORT".
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        std::size_t colon = line.rfind(':');
        if (line.rfind("zrv-authd listening on ", 0) != 0 || colon == std::string::npos) {
            stop();
            throw std::runtime_error("zrv-authd did not start (said \"" + line + "\")");
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }

    std::string program_, dir_, db_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace authd_test
