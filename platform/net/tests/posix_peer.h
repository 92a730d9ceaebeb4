// The other end of the stand-in's sockets in its tests, made with POSIX calls
// (in a file of its own, as POSIX and Winsock share names) so that the
// stand-in is tested against something it did not make.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace peer {

// A listening loopback socket on a free port.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int accept();  // a connected descriptor, or -1
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A peer that never answers a connect (silent_peer.h), behind a wall that
// keeps its POSIX names out of the stand-in's tests.
class Silent {
public:
    Silent();
    ~Silent();
    Silent(const Silent&) = delete;
    Silent& operator=(const Silent&) = delete;
    std::uint16_t port() const;
    bool silent() const;

private:
    struct Peer;
    std::unique_ptr<Peer> peer_;
};

bool send_all(int fd, const std::string& bytes);
void close(int fd);

}  // namespace peer
