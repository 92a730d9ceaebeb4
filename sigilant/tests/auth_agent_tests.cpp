// The authorization client against servers: a scripted one for the replies a
// real server would not give (silence, a close mid-exchange, unlisted codes),
// and the real zrv-authd for grants, refusals and the key checker.
#include "sigilant/auth_agent.h"
#include "sigilant/key_checker.h"
#include "sigilant/keyring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
#include "sigilant/signature_texts.h"
#include "sigilant/tests/pki_fixture.h"
#include "sigilant/tests/authd_fixture.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "platform/net/tests/silent_peer.h"

namespace Sigilant {
namespace {

using fixtures::account;
using fixtures::Bytes;
using fixtures::describe;
using fixtures::pki;
using fixtures::RealServer;

std::string bytes_of(std::u16string_view text) {
    std::string b;
    for (char16_t c : text) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>(c >> 8);
    }
    return b;
}

// A server that accepts one connection, reads one request line and then
// does what the test says: send bytes, stay silent, or close.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int fd)> act) : act_(std::move(act)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string got;
            char c[2];
            while (::recv(client, c, 2, MSG_WAITALL) == 2) {
                got.append(c, 2);
                if (c[0] == '\n' && c[1] == 0) break;
            }
            request_ = got;
            act_(client);
            // Holds the connection until the agent has given up on it.
            char sink[64];
            while (::recv(client, sink, sizeof sink, 0) > 0) {
            }
            ::close(client);
        });
    }
    ~ScriptedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    Network::ServerLocation where() const { return {"127.0.0.1", std::to_string(port_)}; }
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    std::function<void(int)> act_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string request_;
};

com::Ptr<OpaqueKeyBlobEx> container(const Bytes& cert, std::u16string name = {}) {
    AttributeContainer c;
    c.Set(u"KeyID", describe(cert).ToText());
    c.Set(u"Name", name);
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(c.Serialize().view()), S_OK);
    return blob;
}

TEST(AuthAgent, ScriptedRepliesAndFailures) {
    const struct {
        const char* what;
        std::string reply;  // sent after the request; "close" closes, "" stays silent
        AuthRequest kind;
        bool granted;
        std::u16string message;
    } cases[] = {
        {"an unlisted code is skipped", bytes_of(u"100 hello\n213 {fine}\n"), AuthRequest::Check, true, u"fine"},
        {"a sign grant gives the cookie", bytes_of(u"211 [abc] {ok}\n"), AuthRequest::Sign, true, u"ok"},
        {"a verify confirmation to a sign request", bytes_of(u"212 {yes}\n"), AuthRequest::Sign, false,
         std::u16string(kCommsMismatch)},
        {"silence", "", AuthRequest::Check, false, u"timeout"},
        {"a close mid-exchange", "close", AuthRequest::Check, false, u"connection closed"},
        {"an odd byte before the close", "\x32", AuthRequest::Check, false, u"connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](int fd) {
            if (c.reply == "close") {
                ::shutdown(fd, SHUT_RDWR);
            } else if (!c.reply.empty()) {
                ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
                if (c.reply.size() % 2 == 1) ::shutdown(fd, SHUT_RDWR);
            }
        });
        auto agent = com::make<AuthAgent>(server.where());
        agent->set_reply_wait(300);
        ZEM::String message, cookie;
        auto blob = container(pki().valid, u"Ann Example");
        const bool granted = c.kind == AuthRequest::Sign ? agent->Sign(blob.get(), message, cookie)
                                                         : agent->Check(blob.get(), message);
        EXPECT_EQ(granted, c.granted);
        if (c.message == u"connection closed")
            EXPECT_EQ(message.view(), u"network error: server 127.0.0.1 port " +
                                          sys::utf8_to_utf16(server.where().service) + u": connection closed");
        else
            EXPECT_EQ(message.view(), c.message);
        if (c.kind == AuthRequest::Sign && c.granted) {
            EXPECT_EQ(cookie.view(), u"abc");
        }
        agent->Disconnect();
        // What went over the wire is the request line in UTF-16LE.
        const std::string sent = server.request();
        EXPECT_EQ(sent.substr(0, 12), bytes_of(c.kind == AuthRequest::Sign ? u"[111] " : u"[113] "));
        EXPECT_NE(sent.find(bytes_of(u"fullname [Ann Example]")), std::string::npos);
    }
}

TEST(AuthAgent, NoServerIsANetworkError) {
    std::uint16_t port;
    {
        ScriptedServer gone([](int) {});
        port = static_cast<std::uint16_t>(std::stoi(gone.where().service));
        // Connect once so the server's thread ends.
        auto agent = com::make<AuthAgent>(gone.where());
        ZEM::String m;
        agent->set_reply_wait(50);
        agent->Check(container(pki().valid).get(), m);
    }
    auto agent = com::make<AuthAgent>(Network::ServerLocation{"127.0.0.1", std::to_string(port)});
    ZEM::String message;
    EXPECT_FALSE(agent->Check(container(pki().valid).get(), message));
    EXPECT_EQ(message.view(),
              u"network error: server 127.0.0.1 port " + sys::utf8_to_utf16(std::to_string(port)) + u": Connection refused");
    // A name nobody knows says so.
    auto nowhere = com::make<AuthAgent>(Network::ServerLocation{"no-such-host.invalid", "6769"});
    EXPECT_FALSE(nowhere->Check(container(pki().valid).get(), message));
    EXPECT_EQ(message.view(), u"network error: server no-such-host.invalid port 6769: the host name is not known");
    EXPECT_EQ(agent->ServerDescription().view(), u"127.0.0.1 (IP:, port:" + sys::utf8_to_utf16(std::to_string(port)) + u")");
}

// A server that never answers the connect: the exchange gives up at its
// owner's cancel (asked while the connect waits), not at the connect's end.
TEST(AuthAgent, AConnectToASilentServerHearsTheCancel) {
    peer::SilentListener silent;
    ASSERT_TRUE(silent.silent());
    auto agent = com::make<AuthAgent>(Network::ServerLocation{"127.0.0.1", silent.service()});
    std::atomic<int> asked{0};
    agent->set_cancel([&] { return ++asked >= 2; });
    ZEM::String message;
    EXPECT_FALSE(agent->Check(container(pki().valid).get(), message));
    EXPECT_EQ(message.view(), u"network error: server 127.0.0.1 port " + sys::utf8_to_utf16(silent.service()) +
                                  u": cancelled");
    EXPECT_EQ(asked.load(), 2);
}

// A settings file whose port is none: every request fails saying so, and
// nothing is connected.
TEST(AuthAgent, ASettingsFileWithoutAPortIsTheRefusal) {
    ScriptedServer server([](int) {});
    Network::ServerLocation where = server.where();
    where.problem = "The authorization server's port in /app/ZRVServer.ini is not a port from 1 to 65535: Port=98695";
    auto agent = com::make<AuthAgent>(where);
    ZEM::String message;
    EXPECT_FALSE(agent->Check(container(pki().valid).get(), message));
    EXPECT_EQ(message.utf8(), where.problem);
    EXPECT_EQ(agent->PeerAddress(), u"");
}

TEST_F(RealServer, CheckSignAndVerify) {
    auto agent = com::make<AuthAgent>(where());
    ZEM::String message, cookie;
    EXPECT_TRUE(agent->Check(container(pki().valid, u"Ann Example").get(), message)) << sys::utf16_to_utf8(message.view());
    EXPECT_EQ(agent->PeerAddress(), u"127.0.0.1");
    EXPECT_FALSE(agent->Check(container(pki().expired, u"Ann Example").get(), message));
    EXPECT_FALSE(message.empty()) << "a refusal says why";

    ASSERT_TRUE(agent->Sign(container(pki().valid, u"Ann Example").get(), message, cookie))
        << sys::utf16_to_utf8(message.view());
    EXPECT_GE(cookie.view().size(), 16u);
    // The signature made just after the grant is confirmed, whatever the
    // document's name and hash are now.
    AttributeContainer header;
    header.Set(u"KeyID", describe(pki().valid).ToText());
    header.Set(u"Login", sys::utf8_to_utf16(account()));
    header.Set(u"Name", u"Ann Example");
    header.Set(u"TimeStamp", time_stamp_text(ZEM::DateTime::now()));
    EXPECT_TRUE(agent->Verify(ZEM::String(u"/renamed.sigcht"), ZEM::String(u"0123"), header, message))
        << sys::utf16_to_utf8(message.view());
    // Nobody granted this login a signature.
    header.Set(u"Login", u"LAB\\mallory");
    EXPECT_FALSE(agent->Verify(ZEM::String(u"/renamed.sigcht"), ZEM::String(u"0123"), header, message));
}

std::int32_t state_of(Keyring& keyring, int index, std::u16string* reason = nullptr) {
    std::int32_t state = -1;
    IZEMString* why = nullptr;
    keyring.GetKeyState(index, &state, nullptr, &why, nullptr);
    if (why) {
        if (reason) *reason = ZEM::String(why).view();
        why->Release();
    }
    return state;
}

TEST_F(RealServer, KeyCheckerJudgesEachKeyAndLetsGoWhenAbandoned) {
    auto keyring = com::make<Keyring>();
    com::Ptr<KeyChecker> checker = KeyChecker::Create(keyring.get(), static_cast<int>(CheckMode::Check), where());
    ASSERT_TRUE(checker);
    keyring->AddKey(1000, container(pki().valid, u"Ann Example").get());
    keyring->AddKey(1001, container(pki().untrusted, u"Ann Example").get());
    auto unreadable = com::make<OpaqueKeyBlobEx>();
    keyring->AddKey(1002, unreadable.get());
    // A guard against a hang, not a measurement.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto settled = [&] {
        for (int i = 0; i < 3; ++i) {
            const std::int32_t s = state_of(*keyring, i);
            if (s != kKeyValid && s != kKeyInvalid) return false;
        }
        return true;
    };
    while (!settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::u16string reason;
    EXPECT_EQ(state_of(*keyring, 0), kKeyValid);
    // The server grants it, but the certificate does not pass the check here.
    EXPECT_EQ(state_of(*keyring, 1, &reason), kKeyInvalid);
    EXPECT_EQ(reason, u"Certificate doesn't have a trusted root.");
    // An empty key container names no key: the server refuses the request.
    EXPECT_EQ(state_of(*keyring, 2, &reason), kKeyInvalid);
    EXPECT_EQ(reason.rfind(u"Invalid request: ", 0), 0u) << sys::utf16_to_utf8(reason);
    keyring->Abandon();
    EXPECT_TRUE(checker->WaitFinished(std::chrono::seconds(30)));
}

// A checker abandoned while it connects to a server that never answers ends
// at once; a dialog that lets its checker go waits for it.
TEST_F(RealServer, KeyCheckerAbandonedWhileConnectingToASilentServerEnds) {
    peer::SilentListener silent;
    ASSERT_TRUE(silent.silent());
    auto keyring = com::make<Keyring>();
    com::Ptr<KeyChecker> checker = KeyChecker::Create(keyring.get(), static_cast<int>(CheckMode::Check),
                                                      Network::ServerLocation{"127.0.0.1", silent.service()});
    ASSERT_TRUE(checker);
    keyring->AddKey(1000, container(pki().valid, u"Ann Example").get());
    // Guards against a hang, not measurements: the system gives up such a
    // connect after about two minutes, the suite after Network::kConnectTimeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_of(*keyring, 0) != kKeyChecking && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state_of(*keyring, 0), kKeyChecking);
    keyring->Abandon();
    EXPECT_TRUE(checker->WaitFinished(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace Sigilant
