/*
 * Implements a Winsock-style socket interface over POSIX sockets, where a SOCKET is the descriptor
 * itself. Failing calls record a Winsock code through sys::SetLastError, usually mapped from errno
 * by wsa_from_errno, and return SOCKET_ERROR, INVALID_SOCKET or null. Look-ups return per-thread
 * records that the next look-up of the same kind in that thread overwrites. Overlapped receives
 * have no thread of their own: WSARecv completes one at once if data is there, or parks it on its
 * event. A later WSAWaitForMultipleEvents polls the parked sockets and does the receive itself,
 * and WSAGetOverlappedResult reads what the record holds.
 */
#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/errors.h"

namespace net {
namespace {

// count is the number of startups not yet cleaned up; cleanups is the running total of successful
// cleanups. Both are read and written only under mutex.
struct Startups {
    std::mutex mutex;
    int count = 0;
    int cleanups = 0;
};
Startups& startups() {
    static Startups* s = new Startups;  // outlives every static that might shut down
    return *s;
}

// Returns SOCKET_ERROR after recording the code, so callers can fail in one statement.
int fail(DWORD error) {
    WSASetLastError(static_cast<int>(error));
    return SOCKET_ERROR;
}
// Must run before any other call can overwrite errno.
int fail_errno() { return fail(static_cast<DWORD>(wsa_from_errno(errno))); }

// SOCKET values above INT32_MAX become -1, which the system rejects with EBADF.
int fd_of(SOCKET s) { return s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s); }

// The per-thread records the look-ups hand out.
struct ProtoRecord {
    // Each record owns the strings its entry points into, and its aliases array is an empty list
    // ended by its single null.
    protoent entry{};
    std::string name;
    char* aliases[1] = {nullptr};
};
struct ServRecord {
    servent entry{};
    std::string name, proto;
    char* aliases[1] = {nullptr};
};
struct HostRecord {
    hostent entry{};
    std::string name;
    in_addr address{};
    // Only the first slot is filled; the second stays null and ends the address list.
    char* addresses[2] = {nullptr, nullptr};
    char* aliases[1] = {nullptr};
};
// Per thread, so look-ups in different threads don't overwrite each other's results.
thread_local ProtoRecord proto_record;
thread_local ServRecord serv_record;
thread_local HostRecord host_record;
// 16 bytes hold the longest dotted quad, 15 characters, plus its terminator.
thread_local char ntoa_buffer[16];

}  // namespace

struct WsaEvent {
    std::mutex mutex;
    bool signalled = false;
    WSAOVERLAPPED* pending = nullptr;  // the receive waiting for data
};

// Like Winsock, it returns its error code directly instead of recording it.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (data == nullptr) return WSAEFAULT;
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    // For example, MAKEWORD(2, 2) is 0x0202 with low byte 2 and is accepted. Any major of 2 or
    // more is accepted and reported as 2.2.
    if (major < 2) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    data->wVersion = MAKEWORD(2, 2);
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    // Counted only after the checks pass, so rejected requests need no cleanup.
    std::lock_guard lock(startups().mutex);
    ++startups().count;
    return 0;
}

int WSACleanup() {
    std::lock_guard lock(startups().mutex);
    // An unmatched cleanup fails and changes neither counter.
    if (startups().count <= 0) return fail(WSANOTINITIALISED);
    --startups().count;
    ++startups().cleanups;
    return 0;
}

int WSAGetLastError() { return static_cast<int>(sys::GetLastError()); }
void WSASetLastError(int error) { sys::SetLastError(static_cast<DWORD>(error)); }

int startup_count() {
    std::lock_guard lock(startups().mutex);
    return startups().count;
}
int cleanup_count() {
    std::lock_guard lock(startups().mutex);
    return startups().cleanups;
}

// EINPROGRESS shares WSAEWOULDBLOCK with EAGAIN, which is how connect_start reports a connect
// still under way, and EPIPE shares WSAECONNRESET. Any errno not listed becomes WSAEINVAL.
int wsa_from_errno(int err) {
    switch (err) {
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EAGAIN: case EINPROGRESS: return WSAEWOULDBLOCK;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: case EPIPE: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

protoent* getprotobyname(const char* name) {
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    ::protoent found{}, *result = nullptr;
    char buffer[1024];
    int number = -1;
    // The reentrant call writes into a local buffer, and its results are copied out before the
    // buffer goes.
    if (::getprotobyname_r(name, &found, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
        number = result->p_proto;
    } else if (::strcasecmp(name, "tcp") == 0) {
        number = IPPROTO_TCP;  // known without the system's database, as Winsock knows it
    } else if (::strcasecmp(name, "udp") == 0) {
        number = IPPROTO_UDP;
    }
    if (number < 0) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    ProtoRecord& r = proto_record;
    // The name is copied into the record, so the entry never points at the caller's string.
    r.name = name;
    r.entry = {r.name.data(), r.aliases, static_cast<short>(number)};
    return &r.entry;
}

servent* getservbyname(const char* name, const char* proto) {
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    ::servent found{}, *result = nullptr;
    char buffer[1024];
    // The port is passed on as the system gives it, in network byte order.
    if (::getservbyname_r(name, proto, &found, buffer, sizeof buffer, &result) != 0 || result == nullptr) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    ServRecord& r = serv_record;
    r.name = result->s_name;
    r.proto = result->s_proto != nullptr ? result->s_proto : "";
    r.entry = {r.name.data(), r.aliases, static_cast<short>(result->s_port), r.proto.data()};
    return &r.entry;
}

hostent* gethostbyname(const char* name) {
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The hints limit results to IPv4 stream entries, and only the first address is kept.
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    HostRecord& r = host_record;
    r.name = name;
    // Copied out before freeaddrinfo frees the list it points into.
    r.address.s_addr = reinterpret_cast<const ::sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    r.addresses[0] = reinterpret_cast<char*>(&r.address);
    r.entry = {r.name.data(), r.aliases, AF_INET, 4, r.addresses};
    return &r.entry;
}

u_long inet_addr(const char* text) {
    ::in_addr a{};
    // Only full numeric addresses are parsed; host names such as "localhost" give INADDR_NONE.
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) return INADDR_NONE;
    return a.s_addr;
}

char* inet_ntoa(in_addr address) {
    ::in_addr a{};
    a.s_addr = address.s_addr;
    // If formatting fails, the caller gets an empty string rather than old contents.
    if (::inet_ntop(AF_INET, &a, ntoa_buffer, sizeof ntoa_buffer) == nullptr) ntoa_buffer[0] = 0;
    return ntoa_buffer;
}

// In parentheses: optimising builds make the C library's names macros.
u_short(htons)(u_short v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    // For example, 0x1A85 shifted left gives 0x1A8500 and shifted right gives 0x1A. Their OR is
    // 0x1A851A, and the cast to u_short keeps 0x851A.
    return static_cast<u_short>((v << 8) | (v >> 8));
}
// Swapping two bytes is its own inverse, so one function serves both directions.
u_short(ntohs)(u_short v) { return (htons)(v); }

SOCKET socket(int family, int type, int protocol) {
    if (family != AF_INET) {
        fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Every type other than SOCK_DGRAM becomes a stream socket. SOCK_CLOEXEC keeps the descriptor
    // from passing into programs started by exec.
    const int fd = ::socket(PF_INET, (type == SOCK_DGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail_errno();
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr_in* address, int length) {
    // Only family, port and address are copied into the system's sockaddr_in, so the caller's
    // struct layout need not match the system's.
    if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return fail(WSAEFAULT);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = address->sin_port;
    a.sin_addr.s_addr = address->sin_addr.s_addr;
    int r;
    do r = ::connect(fd_of(s), reinterpret_cast<const ::sockaddr*>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : fail_errno();
}

namespace {

// Sets or clears O_NONBLOCK; errno is kept, so that a failed connect's error survives.
bool set_blocking(SOCKET s, bool blocking) {
    // Both fcntl calls can change errno, so it is put back before returning.
    const int saved = errno;
    const int flags = ::fcntl(fd_of(s), F_GETFL);
    const bool done = flags >= 0 &&
                      ::fcntl(fd_of(s), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
    errno = saved;
    return done;
}

}  // namespace

int connect_start(SOCKET s, const sockaddr_in* address, int length) {
    if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return fail(WSAEFAULT);
    // Made non-blocking first, so the connect below returns at once instead of waiting.
    if (!set_blocking(s, false)) return fail_errno();
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = address->sin_port;
    a.sin_addr.s_addr = address->sin_addr.s_addr;
    // An interrupted non-blocking connect goes on by itself, as one under way.
    if (::connect(fd_of(s), reinterpret_cast<const ::sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        // An immediate failure leaves the socket blocking again, as a finished connect does.
        set_blocking(s, true);
        return fail_errno();
    }
    // A zero wait returns 0 if the connect is already made; otherwise it reports WSAEWOULDBLOCK
    // and leaves the socket non-blocking for the caller's connect_wait.
    return connect_wait(s, 0);
}

int connect_wait(SOCKET s, DWORD timeoutMs) {
    pollfd p{fd_of(s), POLLOUT, 0};
    // Capped so the wait fits poll's int argument.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<DWORD>(timeoutMs, INT32_MAX)));
    if (ready < 0 && errno != EINTR) return fail_errno();
    // A time-out or an interrupted wait both report WSAEWOULDBLOCK, leaving the connect under way
    // and the socket non-blocking.
    if (ready <= 0) return fail(WSAEWOULDBLOCK);
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the connect's outcome; a refused connect gives ECONNREFUSED, which maps to
    // WSAECONNREFUSED.
    if (::getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    // Blocking is restored whether the connect was made or failed, and set_blocking keeps errno
    // intact.
    set_blocking(s, true);
    if (error == 0) return 0;
    errno = error;
    return fail_errno();
}

int closesocket(SOCKET s) { return ::close(fd_of(s)) == 0 ? 0 : fail_errno(); }

int send(SOCKET s, const char* data, int length, int flags) {
    if (length < 0 || (data == nullptr && length > 0)) return fail(WSAEFAULT);
    ssize_t n;
    // MSG_NOSIGNAL is always added, so a send to a closed peer fails instead of raising SIGPIPE.
    do n = ::send(fd_of(s), data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail_errno() : static_cast<int>(n);
}

int recv(SOCKET s, char* data, int length, int flags) {
    if (length < 0 || (data == nullptr && length > 0)) return fail(WSAEFAULT);
    ssize_t n;
    do n = ::recv(fd_of(s), data, static_cast<std::size_t>(length), flags);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail_errno() : static_cast<int>(n);
}

int getpeername(SOCKET s, sockaddr_in* address, int* length) {
    // The caller's length must cover a whole sockaddr_in and is set to exactly that size on
    // success.
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in)))
        return fail(WSAEFAULT);
    ::sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (::getpeername(fd_of(s), reinterpret_cast<::sockaddr*>(&a), &size) != 0) return fail_errno();
    if (a.ss_family != AF_INET) return fail(WSAEAFNOSUPPORT);
    const auto& in = reinterpret_cast<const ::sockaddr_in&>(a);
    address->sin_family = AF_INET;
    address->sin_port = in.sin_port;
    address->sin_addr.s_addr = in.sin_addr.s_addr;
    *length = sizeof(sockaddr_in);
    return 0;
}

// ---- Events and overlapped receives ----------------------------------------

namespace {

// Receives into the overlapped record's buffer and completes it.
void complete(WSAOVERLAPPED& ov) {
    // Called only once the socket polls readable, so this receive returns without waiting; a
    // result of 0 means the peer closed.
    const int n = recv(ov.socket, ov.buffer.buf, static_cast<int>(ov.buffer.len), 0);
    ov.transferred = n < 0 ? 0 : static_cast<DWORD>(n);
    ov.error = n < 0 ? WSAGetLastError() : 0;
    ov.pending = false;
}

bool readable(SOCKET s, int timeout_ms) {
    pollfd p{fd_of(s), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    // A zero timeout only checks for data. End of file also counts as readable, which lets a
    // receive complete with 0 bytes.
    return r > 0;
}

}  // namespace

// The caller owns the event until WSACloseEvent deletes it.
WSAEVENT WSACreateEvent() { return new WsaEvent; }

BOOL WSACloseEvent(WSAEVENT event) {
    if (event == nullptr) {
        WSASetLastError(WSA_INVALID_HANDLE);
        return 0;
    }
    delete event;
    return 1;
}

BOOL WSAResetEvent(WSAEVENT event) {
    if (event == nullptr) return WSASetLastError(WSA_INVALID_HANDLE), 0;
    std::lock_guard lock(event->mutex);
    event->signalled = false;
    return 1;
}

BOOL WSASetEvent(WSAEVENT event) {
    if (event == nullptr) return WSASetLastError(WSA_INVALID_HANDLE), 0;
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    return 1;
}

int WSARecv(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, WSAOVERLAPPED* overlapped,
            void* completion) {
    // Only a single buffer and no completion routine are supported.
    if (buffers == nullptr || count != 1) return fail(WSAEINVAL);
    if (completion != nullptr) return fail(WSAEINVAL);
    if (flags != nullptr) *flags = 0;
    if (overlapped == nullptr) {
        // Without an overlapped record this is a plain receive; recv has already recorded any
        // error.
        const int n = recv(s, buffers[0].buf, static_cast<int>(buffers[0].len), 0);
        if (n < 0) return SOCKET_ERROR;
        if (received != nullptr) *received = static_cast<DWORD>(n);
        return 0;
    }
    WsaEvent* event = overlapped->hEvent;
    if (event == nullptr) return fail(WSA_INVALID_HANDLE);
    overlapped->socket = s;
    overlapped->buffer = buffers[0];
    overlapped->transferred = 0;
    overlapped->error = 0;
    overlapped->pending = true;
    std::lock_guard lock(event->mutex);
    // Clearing the signal keeps an earlier completion on the same event from ending the next wait.
    event->signalled = false;
    // Checked under the event's lock without waiting; if no data has arrived, the record is parked
    // for a later wait to complete.
    if (!readable(s, 0)) {
        event->pending = overlapped;
        return fail(WSA_IO_PENDING);
    }
    complete(*overlapped);
    event->pending = nullptr;
    // Signalled even after an immediate completion, so a following wait returns at once.
    event->signalled = true;
    if (overlapped->error != 0) return fail(overlapped->error);
    if (received != nullptr) *received = overlapped->transferred;
    return 0;
}

DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout, BOOL alertable) {
    // Only waiting for any one event, without alerts, is supported.
    if (count == 0 || count > WSA_MAXIMUM_WAIT_EVENTS || events == nullptr || waitAll || alertable) {
        WSASetLastError(WSA_INVALID_PARAMETER);
        return WSA_WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so repeated passes of the loop don't extend the wait.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<DWORD> owner;
        for (DWORD i = 0; i < count; ++i) {
            if (events[i] == nullptr) {
                WSASetLastError(WSA_INVALID_HANDLE);
                return WSA_WAIT_FAILED;
            }
            std::lock_guard lock(events[i]->mutex);
            // An already signalled event wins, with the lowest index checked first.
            if (events[i]->signalled) return WSA_WAIT_EVENT_0 + i;
            if (events[i]->pending != nullptr) {
                // Only parked receives are polled; any other event is noticed only if it is
                // already signalled at the start of a pass.
                waiting.push_back({fd_of(events[i]->pending->socket), POLLIN, 0});
                owner.push_back(i);
            }
        }
        int wait_ms = -1;
        if (timeout != WSA_INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // For example, with a 20 ms timeout, a poll that returns 0 is followed by a pass that
            // finds no time left and reports the time-out.
            if (left <= 0) return WSA_WAIT_TIMEOUT;
            wait_ms = static_cast<int>(left);
        }
        if (waiting.empty()) {
            // Nothing can signal these events from here: only the time-out is left.
            if (timeout == WSA_INFINITE) {
                WSASetLastError(WSA_INVALID_PARAMETER);
                return WSA_WAIT_FAILED;
            }
            ::poll(nullptr, 0, wait_ms);
            return WSA_WAIT_TIMEOUT;
        }
        // No event lock is held while polling.
        const int r = ::poll(waiting.data(), waiting.size(), wait_ms);
        if (r < 0 && errno != EINTR) {
            WSASetLastError(wsa_from_errno(errno));
            return WSA_WAIT_FAILED;
        }
        // The first ready socket in array order completes its receive and signals its event. Error
        // and hang-up flags count as ready.
        for (std::size_t k = 0; r > 0 && k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) continue;
            WsaEvent* event = events[owner[k]];
            std::lock_guard lock(event->mutex);
            // Checked again under the lock, since the record was read in an earlier locked
            // section.
            if (event->pending != nullptr) {
                complete(*event->pending);
                event->pending = nullptr;
            }
            event->signalled = true;
            return WSA_WAIT_EVENT_0 + owner[k];
        }
    }
}

BOOL WSAGetOverlappedResult(SOCKET s, WSAOVERLAPPED* overlapped, DWORD* transferred, BOOL wait, DWORD* flags) {
    if (overlapped == nullptr || transferred == nullptr) return WSASetLastError(WSAEFAULT), 0;
    if (flags != nullptr) *flags = 0;
    // A record stays pending until complete runs for it.
    if (overlapped->pending) {
        if (!wait) return WSASetLastError(WSA_IO_INCOMPLETE), 0;
        const WSAEVENT event = overlapped->hEvent;
        // An infinite wait on the record's own event, during which that wait performs the receive.
        if (WSAWaitForMultipleEvents(1, &event, 0, WSA_INFINITE, 0) != WSA_WAIT_EVENT_0) return 0;
    }
    (void)s;
    *transferred = overlapped->transferred;
    // A failed receive is reported through the last error, with the byte count still set.
    if (overlapped->error != 0) return WSASetLastError(overlapped->error), 0;
    return 1;
}

}  // namespace net
