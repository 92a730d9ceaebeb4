// The network side of zrv-authd: accepts TCP clients, reads their request
// lines, answers each through the Authority, and keeps every client within
// bounds: a line longer than the limit gets a 500 and the connection is
// closed; a line that is not valid UTF-16 gets a 500 and the connection
// stays; a started line that is not finished within the line time-out, or a
// connection silent for the idle time-out, is closed; connections beyond the
// maximum get "503 {server busy ...}" and are closed at once. A client reads
// each reply before the server reads further from it, so a client that never
// reads holds at most one buffer of replies.
//
// stop() may be called from any thread: every connected client is sent the
// line "2" (server going down) and closed, and run() returns. The constructor
// throws std::system_error when it cannot listen (address in use, bad
// address); nothing else throws out of run().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "authserver/authority.h"

namespace Authd {

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 6769;  // 0 picks a free port
    std::size_t maxLineUnits = 16384;
    std::chrono::milliseconds lineTimeout{30000};
    std::chrono::milliseconds idleTimeout{600000};
    std::size_t maxConnections = 64;
    unsigned threads = 2;
};

class Server {
public:
    Server(Authority& authority, const ServerOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port actually listened on.
    std::uint16_t port() const;
    // Makes SIGTERM and SIGINT call stop(); call before run().
    void stop_on_signals();
    // Serves on the configured number of threads (this one among them) until stop().
    void run();
    void stop();

    // The loop, the acceptor and the live connections (server.cpp).
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Authd
