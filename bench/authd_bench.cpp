// Check requests per second that zrv-authd answers to 64 clients at once,
// beside a trivial echo server with the same framing (UTF-16LE lines, one
// reply line per request, read and answered the same way on as many threads)
// in the same run. The ratio authd / echo says what the server's work (parse,
// one look-up of user and certificate, a request record) costs over moving
// the bytes; the goal is 0.5 or more. Both share the machine with the
// clients, so a busy machine moves both figures: compare ratios of one run.
//
// Usage: authd_bench [seconds per run] [rounds]   (defaults 3 and 3)
//
// zrv-authd runs as its own process on a fresh database (with its default
// two threads); the echo server runs on two threads of this process. Each
// client sends a request, waits for its reply, and sends the next. Each
// figure is the best of the rounds, the two servers taking turns.
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authserver/store.h"
#include "authserver/tests/authd_process.h"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 64;
constexpr unsigned kServerThreads = 2;
const std::string kFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";
const std::string kCheck =
    "[113] request [check] on [NOFILE] with hash [NOHASH] signed with [2048] bit key that has fingerprint [" + kFp +
    "], by [DOM\\ann], fullname [Ann Example] at client time [20240304T05:06:07.0+01:00]";

// Sends back every whole line it reads, after the whole read is scanned.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
public:
    explicit EchoConnection(tcp::socket s) : socket_(std::move(s)) {}
    void read() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            if (ec) return;
            self->pending_.append(self->buffer_.data(), n);
            std::size_t end = 0;
            for (std::size_t i = 0; i + 1 < self->pending_.size(); i += 2)
                if (self->pending_[i] == '\n' && self->pending_[i + 1] == '\0') end = i + 2;
            if (end == 0) return self->read();
            auto out = std::make_shared<std::string>(self->pending_.substr(0, end));
            self->pending_.erase(0, end);
            asio::async_write(self->socket_, asio::buffer(*out), [self, out](asio::error_code ec2, std::size_t) {
                if (!ec2) self->read();
            });
        });
    }

private:
    tcp::socket socket_;
    std::array<char, 4096> buffer_{};
    std::string pending_;
};

class EchoServer {
public:
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        for (unsigned i = 0; i < kServerThreads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(io_), [this](asio::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<EchoConnection>(std::move(s))->read();
            accept();
        });
    }
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// Replies per second from kClients clients over `seconds`; every reply must
// start with `expected`.
double requests_per_second(std::uint16_t port, const std::string& expected, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false}, wrong{false};
    std::atomic<long long> replies{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            authd_test::AuthdClient c(port);
            ++ready;
            while (!go) std::this_thread::yield();
            long long n = 0;
            while (!stop) {
                if (c.ask(kCheck).compare(0, expected.size(), expected) != 0) wrong = true;
                ++n;
            }
            replies += n;
        });
    while (ready < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : clients) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (wrong) throw std::runtime_error("a reply was not \"" + expected + "...\"");
    return static_cast<double>(replies) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!(seconds > 0) || rounds <= 0) {
        std::fprintf(stderr, "usage: authd_bench [seconds per run > 0] [rounds > 0]\n");
        return 2;
    }
    try {
        authd_test::AuthdProcess authd;
        {
            Authd::Store store(authd.database(), Authd::Store::Open::MustExist);
            store.add_user("DOM\\ann", "Ann Example");
            store.register_certificate({"DOM\\ann", kFp, 2048, "CN=Ann", 0, std::nullopt});
        }
        EchoServer echo;
        double best_echo = 0, best_authd = 0;
        for (int r = 0; r < rounds; ++r) {
            best_echo = std::max(best_echo, requests_per_second(echo.port(), "[113] request [check]", seconds));
            best_authd = std::max(best_authd, requests_per_second(authd.port(), "213 ", seconds));
        }
        std::printf("authd_bench: check requests, %d clients, %.1f s per run, best of %d\n", kClients, seconds, rounds);
        std::printf("  echo server (same framing)  %10.0f requests/s\n", best_echo);
        std::printf("  zrv-authd                   %10.0f requests/s\n", best_authd);
        std::printf("  ratio zrv-authd / echo      %10.3f   (goal >= 0.5)\n", best_authd / best_echo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "authd_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
