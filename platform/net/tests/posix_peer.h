// The other end of the stand-in's sockets in its tests, made with POSIX calls
// (in a file of its own, as POSIX and Winsock share names) so that the
// stand-in is tested against something it did not make.
#pragma once

#include <cstdint>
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

bool send_all(int fd, const std::string& bytes);
void close(int fd);

}  // namespace peer
