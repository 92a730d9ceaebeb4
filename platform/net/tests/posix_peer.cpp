/*
 * Gives the tests a peer made from plain POSIX calls. Listener owns a loopback listening
 * descriptor and hands out accepted ones, and send_all writes a whole string. Silent holds its
 * SilentListener behind a pointer, so those POSIX headers are included only here.
 */
#include "platform/net/tests/posix_peer.h"

#include "platform/net/tests/silent_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

Listener::Listener() {
    ::sockaddr_in a{};
    fd_ = loopback_listener(16, a);
    // If no listener could be made, fd_ stays -1, the port stays 0, and accept on -1 fails with
    // -1.
    if (fd_ >= 0) port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

int Listener::accept() { return ::accept(fd_, nullptr, nullptr); }

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; a
        // return of 0 also ends the loop with false.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

struct Silent::Peer {
    SilentListener listener;
};
Silent::Silent() : peer_(std::make_unique<Peer>()) {}
Silent::~Silent() = default;
std::uint16_t Silent::port() const { return peer_->listener.port(); }
bool Silent::silent() const { return peer_->listener.silent(); }

void close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace peer
