/*
 * Carries line-based UTF-16LE requests and replies over one non-blocking TCP socket. LineBuffer
 * collects received bytes into pending text and hands out lines. receive_bytes fills it and
 * read_line drains it. exchange sends one coded request with send_line, then polls read_line until
 * a line with a nonzero code arrives or its time limits pass. connect sets connected_ and socket_,
 * close clears them, and alive closes the connection when the peer has gone.
 */
#include "vettra/connection.h"

#include <climits>
#include <thread>

#include "framework/network.h"
#include "vettra/socket_io.h"

namespace Vettra {
namespace {

using Clock = std::chrono::steady_clock;
using socket_io::Io;

// The receive buffer's size; one byte is kept free, as the Winsock receive did.
constexpr std::size_t kReceiveBytes = 4096;
// These are the poll step for a waiting receive, the pause between empty reads in an exchange, and
// the pause after a send that would block.
constexpr auto kWaitStep = std::chrono::milliseconds(500);
constexpr auto kReadPause = std::chrono::milliseconds(50);
constexpr auto kSendPause = std::chrono::milliseconds(200);

bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string trimmed(std::u16string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool LineBuffer::feed(const std::uint8_t* data, std::size_t size) {
    units_.append(data, size, pending_);
    // open counts the units after the last line feed: for pending "ab\ncd" it is 5 - 2 - 1 = 2,
    // and with no line feed it is the whole text.
    const std::size_t lastEnd = pending_.rfind(u'\n');
    const std::size_t open = lastEnd == std::u16string::npos ? pending_.size() : pending_.size() - lastEnd - 1;
    if (open > kMaxLineUnits) {
        // A partial line that grows too long drops all pending text and the receiver's state, so a
        // later feed starts afresh.
        pending_.clear();
        units_.reset();
        return false;
    }
    return true;
}

std::optional<std::u16string> LineBuffer::next_line() {
    const std::size_t lf = pending_.find(u'\n');
    if (lf == std::u16string::npos) return std::nullopt;
    std::u16string line = pending_.substr(0, lf);
    pending_.erase(0, lf + 1);
    return line;
}

Reply read_reply(const std::u16string& line) {
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-')) negative = line[i++] == u'-';
    long long v = 0;
    // v stops growing once past INT_MAX and is clamped afterwards, so "99999999999" gives INT_MAX;
    // the text always starts at the fourth character, so "214 up" gives code 214 and text "up".
    for (; i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i)
        if (v <= INT_MAX) v = v * 10 + (line[i] - u'0');  // a longer number stops growing
    if (v > INT_MAX) v = INT_MAX;
    Reply r;
    r.code = static_cast<int>(negative ? -v : v);
    r.text = trimmed(line.size() > 3 ? line.substr(3) : u"");
    return r;
}

ServerConnection::ServerConnection(std::chrono::milliseconds replyWindow) : window_(replyWindow) {}

ServerConnection::~ServerConnection() { close(); }

bool ServerConnection::connect(const std::string& host, const std::string& service) {
    close();
    net::SOCKET s = net::INVALID_SOCKET;
    try {
        s = Network::connect_tcp(host, service);
    } catch (const Network::NetworkException&) {
        return false;  // the check says it could not be contacted
    }
    if (!socket_io::set_nonblocking(s)) {
        socket_io::shutdown_and_close(s);
        return false;
    }
    socket_ = s;
    connected_ = true;
    lines_ = LineBuffer();
    return true;
}

bool ServerConnection::alive() {
    if (!connected_) return false;
    const Io r = socket_io::peek(socket_);
    if (r == Io::Data || r == Io::WouldBlock) return true;
    close();
    return false;
}

bool ServerConnection::send_line(const std::u16string& text) {
    if (!connected_) return false;
    // An empty text is sent as a blank, and each unit goes out low byte first.
    std::u16string line = text.empty() ? u" " : text;
    if (line.back() != u'\n') line += u'\n';
    std::vector<std::uint8_t> bytes;
    bytes.reserve(line.size() * 2);
    for (char16_t c : line) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // A peer that takes nothing for a whole reply window is given up on.
    std::size_t at = 0;
    // progress resets after every partial send, so the window bounds a stall rather than the whole
    // send.
    Clock::time_point progress = Clock::now();
    while (at < bytes.size()) {
        std::size_t sent = 0;
        const Io r = socket_io::send(socket_, bytes.data() + at, bytes.size() - at, &sent);
        if (r == Io::Data) {
            at += sent;
            progress = Clock::now();
        } else if (r == Io::WouldBlock && Clock::now() - progress < window_) {
            std::this_thread::sleep_for(kSendPause);
        } else {
            return false;
        }
    }
    return true;
}

Receive ServerConnection::receive_bytes(bool wait) {
    for (;;) {
        // With wait, each step waits up to 500 ms and the loop goes on while alive() holds;
        // without it, one zero-timeout check gives NoData when nothing is ready.
        const Io ready = socket_io::wait_readable(socket_, wait ? static_cast<int>(kWaitStep.count()) : 0);
        if (ready == Io::Error) return Receive::Failed;
        if (ready == Io::Data) break;
        if (!alive()) return Receive::Closed;
        if (!wait) return Receive::NoData;
    }
    std::uint8_t buffer[kReceiveBytes];
    std::size_t got = 0;
    // One byte of the buffer is left unused, so at most 4095 bytes arrive per call; a line that
    // grows too long turns into Failed.
    switch (socket_io::receive(socket_, buffer, sizeof buffer - 1, &got)) {
        case Io::Data: return lines_.feed(buffer, got) ? Receive::Ok : Receive::Failed;
        case Io::WouldBlock: return Receive::NoData;
        case Io::Closed: return Receive::Closed;
        case Io::Error: break;
    }
    return Receive::Failed;
}

Receive ServerConnection::read_line(std::u16string& line, bool wait) {
    if (!connected_) return Receive::Closed;
    for (;;) {
        if (std::optional<std::u16string> l = lines_.next_line()) {
            line = std::move(*l);
            return Receive::Ok;
        }
        const Receive r = receive_bytes(wait);
        if (r != Receive::Ok) return r;
    }
}

std::optional<Reply> ServerConnection::exchange(int code, const std::u16string& command) {
    if (!alive()) return std::nullopt;
    const std::string number = std::to_string(code);
    if (!send_line(u"[" + std::u16string(number.begin(), number.end()) + u"] " + command)) return std::nullopt;
    const Clock::time_point start = Clock::now();
    // Up to kMaxSkippedLines + 1 lines are read, and a line whose code reads as 0 is skipped. Each
    // line gets its own window counted from awaited, and the whole exchange is capped at four
    // windows from start, which is 120 s with the default window.
    for (int skipped = 0; skipped <= kMaxSkippedLines; ++skipped) {
        const Clock::time_point awaited = Clock::now();
        std::u16string line;
        for (;;) {
            const Receive r = read_line(line, false);
            if (r == Receive::Ok) break;
            const Clock::time_point now = Clock::now();
            if (r != Receive::NoData || now - awaited >= window_ || now - start >= kMaxWindowsPerExchange * window_)
                return std::nullopt;
            std::this_thread::sleep_for(kReadPause);
        }
        Reply reply = read_reply(line);
        if (reply.code != 0) return reply;
    }
    return std::nullopt;
}

void ServerConnection::close() {
    if (connected_) socket_io::shutdown_and_close(socket_);
    socket_ = 0;
    connected_ = false;
}

}  // namespace Vettra
