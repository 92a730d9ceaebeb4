/*
 * Puts the socket calls the checklist's server connection needs onto POSIX descriptors carried in
 * a std::uintptr_t. Each call that can be interrupted retries on EINTR, and failures are sorted by
 * failure_kind into WouldBlock, Closed or Error. peek, receive and send pass MSG_DONTWAIT, so they
 * never block even on a socket that was not made non-blocking. wait_readable is the single call
 * that waits, for at most the given milliseconds.
 */
#include "vettra/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Vettra::socket_io {
namespace {

// The socket value is the descriptor itself, narrowed back to int.
int fd_of(std::uintptr_t socket) { return static_cast<int>(socket); }

// Sorts an errno: would-block first, then the errors meaning the connection is gone, and
// everything else as Error.
Io failure_kind(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return Io::WouldBlock;
        // The connection is gone: Winsock's not-a-socket, network down,
        // aborted, reset and timed-out cases.
        case ENOTSOCK:
        case EBADF:
        case ENETDOWN:
        case ECONNABORTED:
        case ECONNRESET:
        case ETIMEDOUT:
        case EPIPE: return Io::Closed;
        default: return Io::Error;
    }
}

}  // namespace

bool set_nonblocking(std::uintptr_t socket) {
    const int flags = ::fcntl(fd_of(socket), F_GETFL);
    return flags >= 0 && ::fcntl(fd_of(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

Io peek(std::uintptr_t socket) {
    char buffer[100];
    for (;;) {
        // MSG_PEEK leaves the bytes queued for receive; a read of 0 means the peer has closed.
        const ssize_t n = ::recv(fd_of(socket), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Io::Data;
        if (n == 0) return Io::Closed;
        if (errno == EINTR) continue;
        return failure_kind(errno);
    }
}

Io wait_readable(std::uintptr_t socket, int ms) {
    pollfd p{fd_of(socket), POLLIN, 0};
    for (;;) {
        // poll counts an error or hang-up in revents as readiness too, so Data here only means the
        // next receive will not block.
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return Io::Data;
        if (r == 0) return Io::WouldBlock;
        if (errno != EINTR) return Io::Error;
    }
}

Io receive(std::uintptr_t socket, std::uint8_t* data, std::size_t size, std::size_t* got) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(socket), data, size, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return Io::Data;
        }
        // A zero-byte read is the peer's orderly close; *got is left untouched for every outcome
        // except Data.
        if (n == 0) return Io::Closed;
        if (errno == EINTR) continue;
        return failure_kind(errno);
    }
}

Io send(std::uintptr_t socket, const std::uint8_t* data, std::size_t size, std::size_t* sent) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which failure_kind reports as
        // Closed, instead of a signal.
        const ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial or zero-byte send still counts as Data; callers must check *sent and send the
        // rest.
        if (n >= 0) {
            *sent = static_cast<std::size_t>(n);
            return Io::Data;
        }
        if (errno == EINTR) continue;
        return failure_kind(errno);
    }
}

void shutdown_and_close(std::uintptr_t socket) {
    // The empty loop repeats shutdown only while it is interrupted; close follows whether shutdown
    // succeeded or not.
    while (::shutdown(fd_of(socket), SHUT_RDWR) != 0 && errno == EINTR) {
    }
    ::close(fd_of(socket));
}

}  // namespace Vettra::socket_io
