// Map: Connection (one client, its strand, timer and line reader), then
// Server::Impl (acceptor, the set of live connections, shutdown).
#include "authserver/server.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "authserver/wire.h"

namespace Authd {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// How long a client going down has to take its "2" before it is cut off.
constexpr std::chrono::seconds kGoingDownGrace{2};
constexpr std::size_t kReadBytes = 4096;
// A connection keeps its line and reply buffers between requests to spare an
// allocation each; beyond this they are let go, so a burst does not stay.
constexpr std::size_t kKeptBufferBytes = 16384;
}  // namespace

class Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(Authority& a, const ServerOptions& o)
        : authority(a), options(o), acceptor(asio::make_strand(io)), signals(io) {}

    void accept();
    void on_accept(const asio::error_code& ec, tcp::socket socket);
    void forget(std::uint64_t id);
    void stop();

    Authority& authority;
    ServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> live{0};
    std::mutex mutex;  // guards connections and nextId
    std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
    std::uint64_t nextId = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Server::Impl> server, tcp::socket socket, std::uint64_t id)
        : server_(std::move(server)), socket_(std::move(socket)), timer_(socket_.get_executor()),
          reader_(server_->options.maxLineUnits), id_(id) {
        asio::error_code ec;
        tcp::endpoint remote = socket_.remote_endpoint(ec);
        peer_ = ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
    }
    ~Connection() { server_->forget(id_); }

    void start() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->deadline_ = Clock::now() + self->server_->options.idleTimeout;
            self->arm_timer();
            self->read();
        });
    }

    // Sends "2" and closes; from any thread.
    void go_down() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->closed_ || self->goingDown_) return;
            self->goingDown_ = true;
            self->move_deadline(Clock::now() + kGoingDownGrace);
            if (self->writing_) return;  // the write's end sends it
            asio::error_code ignored;
            self->socket_.cancel(ignored);
            self->write_line("2", true);
        });
    }

private:
    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                    self->on_read(ec, n);
                                });
    }

    void on_read(const asio::error_code& ec, std::size_t n) {
        if (goingDown_ || closed_) return;
        if (ec) {
            close();
            return;
        }
        bool wasEmpty = reader_.empty();
        reader_.feed(buffer_.data(), n);
        std::string& out = outgoing_;  // no write is under way while reading
        out.clear();
        std::string& line = line_;
        bool closeAfter = false, lineDone = false;
        for (bool more = true; more;) {
            switch (reader_.next(line)) {
                case LineReader::Status::Line:
                    append_line(server_->authority.answer(line, peer_), out);
                    lineDone = true;
                    break;
                case LineReader::Status::BadText:
                    append_line(server_->authority.refuse(line, "the line is not valid UTF-16", peer_), out);
                    lineDone = true;
                    break;
                case LineReader::Status::TooLong:
                    append_line(server_->authority.refuse(line,
                                                          "line longer than " +
                                                              std::to_string(server_->options.maxLineUnits) +
                                                              " characters",
                                                          peer_),
                                out);
                    closeAfter = true;
                    more = false;
                    break;
                case LineReader::Status::NeedMore: more = false; break;
            }
        }
        // A started line must be finished within the line time-out, counted
        // from when it started; a connection between lines may idle longer.
        if (reader_.empty())
            move_deadline(Clock::now() + server_->options.idleTimeout);
        else if (wasEmpty || lineDone)
            move_deadline(Clock::now() + server_->options.lineTimeout);
        if (line.capacity() > kKeptBufferBytes) std::string().swap(line);
        if (out.empty())
            read();
        else
            write(closeAfter);
    }

    void write_line(std::string_view text, bool closeAfter) {
        outgoing_.clear();
        append_line(text, outgoing_);
        write(closeAfter);
    }

    // Sends outgoing_, which stays untouched until the write ends.
    void write(bool closeAfter) {
        writing_ = true;
        asio::async_write(socket_, asio::buffer(outgoing_),
                          [self = shared_from_this(), closeAfter](const asio::error_code& ec, std::size_t) {
                              self->writing_ = false;
                              if (self->outgoing_.capacity() > kKeptBufferBytes) std::string().swap(self->outgoing_);
                              if (ec || closeAfter || self->closed_) {
                                  self->close();
                              } else if (self->goingDown_) {
                                  self->write_line("2", true);
                              } else {
                                  self->read();
                              }
                          });
    }

    // The timer is set again only when the deadline comes nearer; a later one
    // is waited for when the timer goes off, which spares resetting it (and
    // the cancelled wait that costs) on every request.
    void move_deadline(Clock::time_point at) {
        deadline_ = at;
        if (at < timer_.expiry()) arm_timer();
    }

    void arm_timer() {
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (ec || self->closed_) return;
            // The deadline moved later while this wait ran: wait on for it.
            if (Clock::now() < self->deadline_) return self->arm_timer();
            self->close();
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        timer_.cancel();
    }

    std::shared_ptr<Server::Impl> server_;
    tcp::socket socket_;  // its executor is this connection's strand
    asio::steady_timer timer_;
    std::array<std::uint8_t, kReadBytes> buffer_{};
    LineReader reader_;
    std::string line_;      // the line being answered
    std::string outgoing_;  // the replies being sent
    std::uint64_t id_;
    std::string peer_;  // "IP:PORT", for the records
    Clock::time_point deadline_{};
    bool writing_ = false, goingDown_ = false, closed_ = false;
};

void Server::Impl::accept() {
    acceptor.async_accept(asio::make_strand(io),
                          [self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
                              self->on_accept(ec, std::move(socket));
                          });
}

void Server::Impl::on_accept(const asio::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
        if (live >= options.maxConnections) {
            // Told once, without waiting for the client to read it.
            asio::error_code ignored;
            std::string busy = encode_line("503 {server busy: too many connections}");
            socket.non_blocking(true, ignored);
            socket.write_some(asio::buffer(busy), ignored);
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        } else {
            std::shared_ptr<Connection> c;
            {
                std::lock_guard lock(mutex);
                std::uint64_t id = nextId++;
                ++live;
                c = std::make_shared<Connection>(shared_from_this(), std::move(socket), id);
                connections[id] = c;
            }
            c->start();
        }
    }
    // Errors such as too many open files end one accept, not the server.
    accept();
}

void Server::Impl::forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
    --live;
}

void Server::Impl::stop() {
    if (stopping.exchange(true)) return;
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
        asio::error_code ignored;
        self->acceptor.close(ignored);
    });
    asio::post(io, [self = shared_from_this()] {
        asio::error_code ignored;
        self->signals.cancel(ignored);
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex);
        for (auto& [id, weak] : connections)
            if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) c->go_down();
}

Server::Server(Authority& authority, const ServerOptions& options) : impl_(std::make_shared<Impl>(authority, options)) {
    tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
}

Server::~Server() {
    impl_->stop();
    // Handlers still queued hold the Impl; run them out so nothing is left
    // pointing at the authority.
    impl_->io.restart();
    impl_->io.run();
}

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop_on_signals() {
    impl_->signals.add(SIGTERM);
    impl_->signals.add(SIGINT);
    impl_->signals.async_wait([impl = impl_](const asio::error_code& ec, int) {
        if (!ec) impl->stop();
    });
}

void Server::run() {
    impl_->accept();
    std::vector<std::thread> extra;
    for (unsigned i = 1; i < impl_->options.threads; ++i) extra.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : extra) t.join();
}

void Server::stop() { impl_->stop(); }

}  // namespace Authd
