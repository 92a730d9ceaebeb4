#include "platform/net/tests/posix_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

Listener::Listener() {
    fd_ = ::socket(PF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<::sockaddr*>(&a), &size) != 0)
        return;
    port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

int Listener::accept() { return ::accept(fd_, nullptr, nullptr); }

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace peer
