// The checklist's connection to the authorization server: one per check
// run, opened with the network client (framework/network.h), made
// non-blocking, and used for one request and its reply at a time.
//
// Wire text is UTF-16LE; lines end with a line feed. Replies come from
// outside, so they are bounded: a line holds at most kMaxLineUnits units
// (a longer one fails the receive), an exchange skips at most
// kMaxSkippedLines lines without a code and lasts at most
// kMaxWindowsPerExchange reply windows in all.
//
// Nothing throws: a connection the network client cannot make leaves the
// connection closed (connect returns false), and every other failure is a
// result. A connection belongs to the thread that made it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/wire_text.h"

namespace Vettra {

constexpr std::size_t kMaxLineUnits = 65536;
constexpr int kMaxSkippedLines = 1000;
constexpr int kMaxWindowsPerExchange = 4;
// How long a reply line is waited for.
constexpr std::chrono::milliseconds kReplyWindow = std::chrono::seconds(30);

// Received bytes as lines of UTF-16 text: bytes are taken as whole units
// (an odd last byte waits for the next bytes), lines end at a line feed.
class LineBuffer {
public:
    // False (and nothing more kept) once the text after the last line feed
    // would exceed kMaxLineUnits.
    bool feed(const std::uint8_t* data, std::size_t size);
    // The text before the first line feed, which is taken off with it.
    std::optional<std::u16string> next_line();

private:
    Network::Utf16Receiver units_;
    std::u16string pending_;
};

// A reply line read: its leading decimal number, as _wtoi reads it (white
// space, a sign, digits; 0 without a number), and its text (the line
// without its first three characters, trimmed).
struct Reply {
    int code = 0;
    std::u16string text;
};
Reply read_reply(const std::u16string& line);

// What a receive gives.
enum class Receive { Ok = 0, Closed = 1, NoData = 2, Failed = 3, Cancelled = 4 };

class ServerConnection {
public:
    explicit ServerConnection(std::chrono::milliseconds replyWindow = kReplyWindow);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Closes any earlier connection, then connects; false when the network
    // client failed (quietly) or the socket cannot be made non-blocking.
    bool connect(const std::string& host, const std::string& service);
    // Connected and the peer has not closed; a closed peer closes the connection.
    bool alive();
    // Sends the text (a blank when empty) ended by one line feed.
    bool send_line(const std::u16string& text);
    // The next line; `wait` waits for data in 500 ms steps while the
    // connection is alive, otherwise NoData comes back at once.
    Receive read_line(std::u16string& line, bool wait);
    // Sends "[code] command" and reads the reply: nothing when the
    // connection is not alive, a line does not come within the reply window,
    // or the receive fails.
    std::optional<Reply> exchange(int code, const std::u16string& command);
    void close();

private:
    Receive receive_bytes(bool wait);

    std::uintptr_t socket_ = 0;
    bool connected_ = false;
    std::chrono::milliseconds window_;
    LineBuffer lines_;
};

}  // namespace Vettra
