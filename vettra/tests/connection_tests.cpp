// The server connection: bytes to lines (split anywhere, bounded), the reply
// code and text of a line, and exchanges with a scripted server.
#include <gtest/gtest.h>

#include "platform/sys/codepage.h"
#include "vettra/connection.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "vettra/tests/script_server.h"

using namespace Vettra;
using namespace std::chrono_literals;
using vettra_test::Answer;
using vettra_test::ScriptServer;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Every split of a line with a character beyond one byte gives the same
// single line, with the rest kept for the next.
TEST(LineBuffer, OneLineWhereverTheBytesSplit) {
    const std::string wire = authd_test::to_utf16le("214 r\u00fcnning \u20ac\nnext");
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineBuffer b;
        const auto all = bytes_of(wire);
        ASSERT_TRUE(b.feed(all.data(), cut));
        ASSERT_TRUE(b.feed(all.data() + cut, all.size() - cut));
        const std::optional<std::u16string> l = b.next_line();
        ASSERT_TRUE(l);
        EXPECT_EQ(*l, u"214 r\u00fcnning \u20ac");
        EXPECT_FALSE(b.next_line());  // "next" waits for its line feed
    }
}

TEST(LineBuffer, ALineWithoutEndIsBounded) {
    LineBuffer b;
    const std::vector<std::uint8_t> chunk(4096, 'a');
    bool accepted = true;
    std::size_t fed = 0;
    while (accepted && fed < 4 * kMaxLineUnits) {
        accepted = b.feed(chunk.data(), chunk.size());
        fed += chunk.size();
    }
    EXPECT_FALSE(accepted);
    EXPECT_LE(fed, 2 * kMaxLineUnits + chunk.size());
    EXPECT_FALSE(b.next_line());
}

TEST(ReadReply, CodeAndText) {
    struct Case {
        const char16_t* line;
        int code;
        const char16_t* text;
    } cases[] = {
        {u"214 zrv-authd running: 1 users ", 214, u"zrv-authd running: 1 users"},
        {u"207 2008-02-21T10:10:58Z\r", 207, u"2008-02-21T10:10:58Z"},
        {u"508 {unknown user}", 508, u"{unknown user}"},
        {u"hello there", 0, u"lo there"},
        {u"", 0, u""},
        {u"2", 2, u""},
        {u"-12 x", -12, u"x"},
        {u"99999999999999999999 big", 2147483647, u"99999999999999999 big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sys::utf16_to_utf8(c.line));
        const Reply r = read_reply(c.line);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(sys::utf16_to_utf8(r.text), sys::utf16_to_utf8(c.text));
    }
}

TEST(ServerConnection, ExchangesSkipLinesWithoutANumberAndJoinSplitReplies) {
    const std::string status = authd_test::to_utf16le("214 r\u00fcnning\n");
    ScriptServer server({
        {114, {{authd_test::to_utf16le("welcome\n\nno code here\n"), status.substr(0, 3), status.substr(3)}, 100ms}},
        {107, vettra_test::line("207 2008-02-21T10:10:58Z")},
    });
    ServerConnection c;
    ASSERT_TRUE(c.connect("127.0.0.1", std::to_string(server.port())));
    EXPECT_TRUE(c.alive());
    std::optional<Reply> r = c.exchange(114, u"[status]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 214);
    EXPECT_EQ(r->text, u"r\u00fcnning");
    r = c.exchange(107, u"[time]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 207);
    EXPECT_EQ(r->text, u"2008-02-21T10:10:58Z");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"[114] [status]", "[107] [time]"}));
}

TEST(ServerConnection, NoReplyWithinTheWindowAndNoConnection) {
    EXPECT_EQ(kReplyWindow, 30s);  // the window a person waits
    ScriptServer server({});
    ServerConnection c(300ms);
    ASSERT_TRUE(c.connect("127.0.0.1", std::to_string(server.port())));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.exchange(114, u"[status]"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    ServerConnection none;
    EXPECT_FALSE(none.alive());
    EXPECT_FALSE(none.send_line(u"x"));
    EXPECT_FALSE(none.exchange(114, u"[status]"));
    // Nothing listens on port 1; a name that is no host name fails quietly.
    EXPECT_FALSE(none.connect("127.0.0.1", "1"));
    EXPECT_FALSE(none.connect("no such host name", std::to_string(server.port())));
}

// Half a line is no line yet; a closed connection receives nothing.
TEST(ServerConnection, HalfALineIsNoLineYet) {
    ScriptServer server({{114, {{authd_test::to_utf16le("214 half a line")}, {}}}});
    ServerConnection c(2s);
    ASSERT_TRUE(c.connect("127.0.0.1", std::to_string(server.port())));
    ASSERT_TRUE(c.send_line(u"[114] [status]"));
    std::u16string line;
    EXPECT_EQ(c.read_line(line, false), Receive::NoData);
    c.close();
    EXPECT_FALSE(c.alive());
    EXPECT_EQ(c.read_line(line, true), Receive::Closed);
}

}  // namespace
