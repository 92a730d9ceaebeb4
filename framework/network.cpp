#include "framework/network.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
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
    static Counted* c = new Counted;
    return *c;
}
struct Statics {
    static inline std::atomic<bool> ready{false};
    Statics() {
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
    if (counted().count-- == 1) net::WSACleanup();
}

int users() {
    if (!Statics::ready) return 0;
    std::lock_guard lock(counted().lock);
    return counted().count;
}

net::SOCKET connect(const std::string& host, const std::string& service, const std::string& protocol) {
    const net::protoent* entry = net::getprotobyname(protocol.c_str());
    if (entry == nullptr) throw NetworkException("can't get " + protocol + " protocol entry");
    net::sockaddr_in address{};
    address.sin_family = net::AF_INET;
    if (const net::servent* s = net::getservbyname(service.c_str(), protocol.c_str()))
        address.sin_port = static_cast<net::u_short>(s->s_port);
    else
        address.sin_port = net::htons(static_cast<net::u_short>(std::atoi(service.c_str())));
    if (address.sin_port == 0) throw NetworkException("can't get " + service + " service entry");
    if (const net::hostent* h = net::gethostbyname(host.c_str())) {
        std::memcpy(&address.sin_addr.s_addr, h->h_addr_list[0], sizeof address.sin_addr.s_addr);
    } else {
        address.sin_addr.s_addr = net::inet_addr(host.c_str());
        if (address.sin_addr.s_addr == net::INADDR_NONE) throw NetworkException("can't get " + host + " host entry");
    }
    entry = net::getprotobyname(protocol.c_str());
    if (entry == nullptr) throw NetworkException("can't get " + protocol + " protocol entry");
    const int type = protocol == "udp" || protocol == "UDP" ? net::SOCK_DGRAM : net::SOCK_STREAM;
    const net::SOCKET s = net::socket(net::AF_INET, type, entry->p_proto);
    if (s != net::INVALID_SOCKET && net::connect(s, &address, sizeof address) == 0) return s;
    const int error = errno;
    if (s != net::INVALID_SOCKET) net::closesocket(s);
    throw NetworkException("can't connect to " + host + "." + service + ": " + std::strerror(error));
}

net::SOCKET connect_tcp(const std::string& host, const std::string& service) { return connect(host, service, "tcp"); }

ServerLocation server_location(const std::u16string& folder) {
    ServerLocation where;
    const std::u16string file = folder + kServerFile;
    const std::u16string host = sys::GetPrivateProfileStringW(u"AuthServer", u"Host", u"", file.c_str());
    const std::u16string port = sys::GetPrivateProfileStringW(u"AuthServer", u"Port", u"", file.c_str());
    if (!host.empty()) where.host = sys::utf16_to_utf8(host);
    if (!port.empty()) where.service = sys::utf16_to_utf8(port);
    return where;
}

}  // namespace Network
