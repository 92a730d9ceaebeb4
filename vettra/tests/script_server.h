// A scripted authorization server for the checklist's tests: listens on a
// free loopback port, reads UTF-16LE request lines and answers each by its
// request code with what the test's script gives: the reply's bytes in
// chunks, sent with a pause between them, or nothing at all.
//
// One client at a time, on a thread of its own; the destructor stops it.
// Include it after the suite's headers: its POSIX headers define names the
// stand-ins' headers use.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "authserver/tests/authd_process.h"

namespace vettra_test {

struct Answer {
    std::vector<std::string> chunks;  // bytes on the wire; none: never answer
    std::chrono::milliseconds pause{0};
};
// A reply as one UTF-16LE line (a line feed is appended).
inline Answer line(const std::string& utf8) { return {{authd_test::to_utf16le(utf8 + "\n")}, {}}; }

class ScriptServer {
public:
    explicit ScriptServer(std::map<int, Answer> script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
    // The request lines received so far, as UTF-8.
    std::vector<std::string> requests() const {
        std::lock_guard g(lock_);
        return requests_;
    }

private:
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }
    void serve() {
        while (!stop_) {
            if (!readable(listener_)) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            talk(client);
            ::close(client);
        }
    }
    void talk(int client) {
        std::string pending;
        while (!stop_) {
            if (!readable(client)) continue;
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t i = 0; i + 1 < pending.size(); i += 2) {
                if (pending[i] != '\n' || pending[i + 1] != '\0') continue;
                const std::string request = authd_test::from_utf16le(pending.substr(0, i));
                pending.erase(0, i + 2);
                i = static_cast<std::size_t>(-2);
                {
                    std::lock_guard g(lock_);
                    requests_.push_back(request);
                }
                const int code = std::atoi(request.c_str() + (request.empty() ? 0 : 1));
                const auto found = script_.find(code);
                if (found == script_.end()) continue;
                for (std::size_t c = 0; c < found->second.chunks.size(); ++c) {
                    if (c > 0) std::this_thread::sleep_for(found->second.pause);
                    const std::string& bytes = found->second.chunks[c];
                    if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return;
                }
            }
        }
    }

    std::map<int, Answer> script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
};

}  // namespace vettra_test
