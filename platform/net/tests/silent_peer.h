// A loopback peer that never answers a connect, for the tests of bounded and
// cancelled connects at every layer. Its accept queue is full (of connections
// of its own that it never accepts), so the system drops every further
// connection request, as a firewall that drops packets does, and a connect to
// it waits until its caller gives up. Header-only, with POSIX calls: include
// it after the headers of the Winsock stand-in, whose names POSIX defines as
// macros.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

// A socket listening on a free loopback port, with its address; -1 when
// none could be made.
inline int loopback_listener(int backlog, ::sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<::sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, backlog) == 0 && ::getsockname(fd, reinterpret_cast<::sockaddr*>(&address), &size) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

class SilentListener {
public:
    SilentListener() {
        ::sockaddr_in a{};
        fd_ = loopback_listener(0, a);
        if (fd_ < 0) return;
        port_ = ntohs(a.sin_port);
        // Fill the queue until a connect is seen not to complete; how many it
        // takes is the system's choice (one for a backlog of 0 on Linux).
        for (int i = 0; i < 16 && !silent_; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c < 0) return;
            if (::connect(c, reinterpret_cast<::sockaddr*>(&a), sizeof a) == 0) {
                fillers_.push_back(c);
                continue;
            }
            pollfd p{c, POLLOUT, 0};
            if (errno == EINPROGRESS && ::poll(&p, 1, 500) == 0) {
                silent_ = true;
                ::close(c);
            } else {
                fillers_.push_back(c);
            }
        }
    }
    ~SilentListener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string service() const { return std::to_string(port_); }
    // Whether a connect was seen to go unanswered: the tests' precondition.
    bool silent() const { return silent_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool silent_ = false;
    std::vector<int> fillers_;
};

}  // namespace peer
