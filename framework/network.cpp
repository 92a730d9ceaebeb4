/*
 * Keeps a nested count of startup and shutdown calls around the socket stack, parses ports and
 * "host:port" text, opens a socket to a host and service, and reads the authorization server's
 * host and port from a profile file. Each startup calls WSAStartup, while WSACleanup runs only
 * when shutdown takes the count from one to zero. The count sits in a heap object that is never
 * freed, and a static object's constructor and destructor mark the span in which calls are
 * accepted. connect waits for a non-blocking connect in slices, so a deadline or a cancel callback
 * can end the wait.
 */
#include "framework/network.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/sys/codepage.h"
#include "platform/sys/profile.h"

namespace Network {
namespace {

// The count and its lock live as long as the module's statics do; calls
// before they are made or after they are gone are refused. A worker thread
// may still end its last agent while the statics go, so the flag is atomic
// and the count and lock are never destroyed.
struct Counted {
    std::mutex lock;
    int count = 0;
};
Counted& counted() {
    // Never deleted, so a late worker thread still finds a live mutex and count.
    static Counted* c = new Counted;
    return *c;
}
struct Statics {
    static inline std::atomic<bool> ready{false};
    Statics() {
        // Builds the count before ready is set, so any call that sees ready finds it built.
        counted();
        ready = true;
    }
    ~Statics() { ready = false; }
};
Statics statics;

}  // namespace

void startup() {
    if (!Statics::ready)
        throw NetworkException("Illegal attempt to init network library before its statics had been initialised");
    std::lock_guard lock(counted().lock);
    ++counted().count;
    net::WSADATA data{};
    if (net::WSAStartup(net::MAKEWORD(2, 2), &data) != 0) throw NetworkException("Failed to startup network stack");
}

void shutdown() {
    if (!Statics::ready)
        throw NetworkException("Illegal attempt to shutdown network library before its statics had been initialised");
    std::lock_guard lock(counted().lock);
    if (counted().count <= 0)
        throw NetworkException("Attempted to shutdown the network library prior to matching init");
    // Compares the value before the decrement: with a count of 2, the first shutdown leaves the
    // stack running and the second calls WSACleanup.
    if (counted().count-- == 1) net::WSACleanup();
}

int users() {
    if (!Statics::ready) return 0;
    std::lock_guard lock(counted().lock);
    return counted().count;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked after each digit, so the value cannot overflow: "65536" fails at its fifth
        // digit, while "0080" gives 80.
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
    }
    // Zero is no port, so "0" and "000" are refused.
    if (port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

net::SOCKET connect(const std::string& host, const std::string& service, const std::string& protocol,
                    const ConnectWait& wait) {
    const net::protoent* entry = net::getprotobyname(protocol.c_str());
    if (entry == nullptr) throw NetworkException("can't get " + protocol + " protocol entry");
    net::sockaddr_in address{};
    address.sin_family = net::AF_INET;
    // A service name the system knows wins, and its s_port is copied unchanged; only a numeric
    // service goes through htons.
    if (const net::servent* s = net::getservbyname(service.c_str(), protocol.c_str()))
        address.sin_port = static_cast<net::u_short>(s->s_port);
    else if (const std::optional<std::uint16_t> port = parse_port(service))
        address.sin_port = net::htons(*port);
    // sin_port stays 0 when neither lookup gave a port.
    if (address.sin_port == 0) throw NetworkException("can't get " + service + " service entry", "no such port");
    if (const net::hostent* h = net::gethostbyname(host.c_str())) {
        // Only the first address of the host entry is used.
        std::memcpy(&address.sin_addr.s_addr, h->h_addr_list[0], sizeof address.sin_addr.s_addr);
    } else {
        // A name the resolver does not know may still be dotted-quad text.
        address.sin_addr.s_addr = net::inet_addr(host.c_str());
        if (address.sin_addr.s_addr == net::INADDR_NONE) throw NetworkException("can't get " + host + " host entry", "the host name is not known");
    }
    entry = net::getprotobyname(protocol.c_str());
    if (entry == nullptr) throw NetworkException("can't get " + protocol + " protocol entry");
    // Only "udp" or "UDP" gives a datagram socket; every other protocol name gives a stream.
    const int type = protocol == "udp" || protocol == "UDP" ? net::SOCK_DGRAM : net::SOCK_STREAM;
    const net::SOCKET s = net::socket(net::AF_INET, type, entry->p_proto);
    const std::string failed = "can't connect to " + host + "." + service + ": ";
    if (s == net::INVALID_SOCKET) throw NetworkException(failed + std::strerror(errno), std::strerror(errno));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + wait.timeout;
    int result = net::connect_start(s, &address, sizeof address);
    int error = errno;
    // Cancellation is checked before each wait, and no wait is longer than kConnectSlice, so a
    // cancel is seen within one slice.
    while (result != 0 && net::WSAGetLastError() == static_cast<int>(WSAEWOULDBLOCK)) {
        if (wait.cancelled && wait.cancelled()) {
            net::closesocket(s);
            throw NetworkException(failed + "cancelled", "cancelled");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            // Once the deadline has passed, the loop stops without waiting again and reports
            // ETIMEDOUT's text.
            error = ETIMEDOUT;
            break;
        }
        result = net::connect_wait(s, static_cast<DWORD>(std::min(left, kConnectSlice).count()));
        error = errno;
    }
    if (result == 0) return s;
    // The socket is closed before the throw, so the caller holds a socket only on success.
    net::closesocket(s);
    throw NetworkException(failed + std::strerror(error), std::strerror(error));
}

net::SOCKET connect_tcp(const std::string& host, const std::string& service, const ConnectWait& wait) {
    return connect(host, service, "tcp", wait);
}

net::SOCKET connect_tcp(const ServerLocation& where, const ConnectWait& wait) {
    // A location whose settings failed throws its stored problem instead of trying to connect.
    if (!where.problem.empty()) throw ServerSettingError(where.problem);
    return connect_tcp(where.host, where.service, wait);
}

std::optional<ServerLocation> parse_server(std::string_view text) {
    // Splits at the last colon, so "a:b:80" gives host "a:b" and service "80"; a leading colon or
    // a bad port gives nullopt.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || !parse_port(text.substr(colon + 1))) return std::nullopt;
    return ServerLocation(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
}

ServerLocation server_location(const std::u16string& folder) {
    ServerLocation where;
    const std::u16string file = folder + kServerFile;
    // A missing key reads as empty, which keeps the location's own default.
    const std::u16string host = sys::GetPrivateProfileStringW(u"AuthServer", u"Host", u"", file.c_str());
    const std::u16string port = sys::GetPrivateProfileStringW(u"AuthServer", u"Port", u"", file.c_str());
    if (!host.empty()) where.host = sys::utf16_to_utf8(host);
    if (!port.empty()) where.service = sys::utf16_to_utf8(port);
    // The location is still returned with its problem set; the error surfaces only when
    // connect_tcp is called.
    if (!parse_port(where.service))
        where.problem = "The authorization server's port in " + sys::utf16_to_utf8(file) +
                        " is not a port from 1 to 65535: Port=" + where.service;
    return where;
}

}  // namespace Network
