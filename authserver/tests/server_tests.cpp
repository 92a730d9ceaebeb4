// The server in this process on a free loopback port, with real TCP clients
// that write UTF-16LE lines themselves: every request kind granted and
// refused, verify after sign, and the bounds (over-long line, invalid
// UTF-16, a half line then silence, a crowd, too many connections, going
// down). The server runs on two threads, so these tests also run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "authserver/authority.h"
#include "authserver/server.h"
#include "authserver/store.h"
#include "authserver/tests/authd_process.h"

namespace {

using authd_test::AuthdClient;

const std::string kAnnFp = "0123456789abcdef0123456789abcdef 0123456789abcdef0123456789abcdef01234567";
const std::string kBobFp = "11111111111111111111111111111111 2222222222222222222222222222222222222222";
const std::string kCarlFp = "33333333333333333333333333333333 4444444444444444444444444444444444444444";

struct KeyFields {
    std::string file = "report.zrv", hash = "NOHASH", bits = "2048", fp = kAnnFp, login = "DOM\\ann",
                name = "Ann Example", time = "2024-03-04 05:06:07.0+01:00";
};

std::string key_line(int code, const KeyFields& k) {
    std::string word = code == 111 ? "sign" : code == 112 ? "verify" : "check";
    std::string timePart = code == 112 ? " at [" + k.time + "]" : " at client time [" + k.time + "]";
    return "[" + std::to_string(code) + "] request [" + word + "] on [" + k.file + "] with hash [" + k.hash +
           "] signed with [" + k.bits + "] bit key that has fingerprint [" + k.fp + "], by [" + k.login +
           "], fullname [" + k.name + "]" + timePart;
}

class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        char dir[] = "/tmp/authd_server_XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        store_ = std::make_unique<Authd::Store>(dir_ + "/authd.db");
        authority_ = std::make_unique<Authd::Authority>(*store_);
        store_->add_user("DOM\\ann", "Ann Example");
        store_->register_certificate({"DOM\\ann", kAnnFp, 2048, "CN=Ann", false});
        store_->add_user("DOM\\bob", "");
        store_->register_certificate({"DOM\\bob", kBobFp, 2048, "", false});
        store_->set_enabled("DOM\\bob", false);
        store_->add_user("DOM\\carl", "");
        store_->register_certificate({"DOM\\carl", kCarlFp, 1024, "", false});
        store_->revoke("DOM\\carl", kCarlFp.substr(33));
    }
    ~ServerTest() override {
        if (server_) {
            server_->stop();
            thread_.join();
            server_.reset();
        }
        std::filesystem::remove_all(dir_);
    }
    void start(Authd::ServerOptions o = {}) {
        o.address = "127.0.0.1";
        o.port = 0;
        server_ = std::make_unique<Authd::Server>(*authority_, o);
        thread_ = std::thread([this] { server_->run(); });
    }
    std::uint16_t port() const { return server_->port(); }
    // A new client is served: the server survived whatever came before.
    void expect_serves_a_new_client() {
        AuthdClient c(port());
        EXPECT_EQ(c.ask("[108] [checkuser] [DOM\\ann]"), "208 1 registered certificate");
    }

    std::string dir_;
    std::unique_ptr<Authd::Store> store_;
    std::unique_ptr<Authd::Authority> authority_;
    std::unique_ptr<Authd::Server> server_;
    std::thread thread_;
};

TEST_F(ServerTest, EveryRequestKindGrantedAndRefusedOnOneConnection) {
    start();
    KeyFields unknownUser, disabled, revoked, notRegistered, wrongBits, lowerCaseLogin;
    unknownUser.login = "DOM\\zed";
    disabled.login = "DOM\\bob";
    disabled.fp = kBobFp;
    revoked.login = "DOM\\carl";
    revoked.fp = kCarlFp;
    revoked.bits = "1024";
    notRegistered.fp = kBobFp;
    wrongBits.bits = "1024";
    lowerCaseLogin.login = "dom\\ANN";
    struct Case {
        std::string line, reply;  // reply: a regular expression for the whole line
    };
    const Case cases[] = {
        {"[114] [status]", "214 zrv-authd running: 3 users, 2 registered certificates"},
        {"[107] [time]", R"(207 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
        {"[108] [checkuser] [DOM\\ann]", "208 1 registered certificate"},
        {"[108] [checkuser] [DOM\\zed]", "508 \\{unknown user\\}"},
        {"[108] [checkuser] [DOM\\bob]", "508 \\{user disabled\\}"},
        {key_line(113, KeyFields{}), "213 \\{certificate registered for DOM\\\\ann\\}"},
        {key_line(113, lowerCaseLogin), "213 \\{certificate registered for DOM\\\\ann\\}"},
        {key_line(111, KeyFields{}), "211 \\[[0-9a-f]{32}\\] \\{signature authorized for DOM\\\\ann\\}"},
        {key_line(111, unknownUser), "501 \\{unknown user DOM\\\\zed\\}"},
        {key_line(113, disabled), "502 \\{user DOM\\\\bob is disabled\\}"},
        {key_line(111, notRegistered), "511 \\{certificate not registered for DOM\\\\ann\\}"},
        {key_line(111, wrongBits), "511 \\{certificate registered with a 2048 bit key, not 1024\\}"},
        {key_line(113, revoked), "512 \\{certificate revoked\\}"},
        {key_line(112, notRegistered), "513 \\{no matching authorization\\}"},
        {"[111] request [check]", "500 \\{malformed request: code 111 is a sign request, not \"check\"\\}"},
        {"hello", "500 \\{malformed request: .*\\}"},
    };
    AuthdClient c(port());
    for (const Case& k : cases) {
        std::string reply = c.ask(k.line);
        EXPECT_TRUE(std::regex_match(reply, std::regex(k.reply))) << k.line << "\n -> " << reply;
    }
    EXPECT_EQ(store_->authorizations(std::nullopt).size(), 1u) << "only the granted sign is recorded";
}

TEST_F(ServerTest, VerifyMatchesWhatWasSignedEvenAfterARename) {
    start();
    AuthdClient c(port());
    KeyFields signedWithHash;
    signedWithHash.hash = "4f 2a 99";
    std::string granted = c.ask(key_line(111, signedWithHash));
    ASSERT_EQ(granted.substr(0, 5), "211 [") << granted;
    std::string cookie = granted.substr(5, 32);

    auto verify = [](KeyFields k, auto change) {
        k.file = "renamed copy.zrv";
        k.time = "2024-03-04 05:06:09.0+01:00";
        change(k);
        return key_line(112, k);
    };
    struct Case {
        const char* what;
        std::function<void(KeyFields&)> change;
        bool confirmed;
    };
    const Case cases[] = {
        {"same hash, new name and time", [](KeyFields&) {}, true},
        {"login in another case", [](KeyFields& k) { k.login = "dom\\ann"; }, true},
        {"changed hash", [](KeyFields& k) { k.hash = "4f 2a 98"; }, false},
        {"no hash", [](KeyFields& k) { k.hash = "NOHASH"; }, false},
        {"changed fingerprint", [](KeyFields& k) { k.fp = kBobFp; }, false},
        {"changed full name", [](KeyFields& k) { k.name = "Anne Example"; }, false},
        {"changed key length", [](KeyFields& k) { k.bits = "4096"; }, false},
        {"another user", [](KeyFields& k) { k.login = "DOM\\bob"; }, false},
    };
    for (const Case& k : cases) {
        std::string reply = c.ask(verify(signedWithHash, k.change));
        if (k.confirmed)
            EXPECT_EQ(reply, "212 {authorization " + cookie + " granted " +
                                 store_->authorizations(std::nullopt).at(0).serverTime + "}")
                << k.what;
        else
            EXPECT_EQ(reply, "513 {no matching authorization}") << k.what;
    }

    // A grant made before the document had a hash confirms that signer's
    // signature whatever the hash, and only that signer's.
    KeyFields early;
    early.name = "Ann E.";
    ASSERT_EQ(c.ask(key_line(111, early)).substr(0, 3), "211");
    early.hash = "77 01";
    EXPECT_EQ(c.ask(key_line(112, early)).substr(0, 3), "212");
    early.fp = kBobFp;
    EXPECT_EQ(c.ask(key_line(112, early)).substr(0, 3), "513");
}

TEST_F(ServerTest, OverLongLineGets500AndIsClosedOthersAreServed) {
    Authd::ServerOptions o;
    o.maxLineUnits = 64;
    start(o);
    for (bool finished : {false, true}) {
        AuthdClient c(port());
        std::string line = "[114] [" + std::string(200, 's') + (finished ? "]\n" : "");
        ASSERT_TRUE(c.send_bytes(authd_test::to_utf16le(line)));
        EXPECT_EQ(c.read_line(), "500 {malformed request: line longer than 64 characters}");
        EXPECT_EQ(c.read_line(), std::nullopt) << "closed after the refusal";
    }
    expect_serves_a_new_client();
}

TEST_F(ServerTest, InvalidUtf16Gets500AndTheConnectionGoesOn) {
    start();
    AuthdClient c(port());
    const std::string units[] = {std::string("\x00\xD8", 2), std::string("\x00\xDC", 2),
                                 std::string("\x00\xD8x\x00", 4)};
    for (const std::string& bad : units) {
        ASSERT_TRUE(c.send_bytes(authd_test::to_utf16le("[108] [checkuser] [") + bad + authd_test::to_utf16le("]\n")));
        EXPECT_EQ(c.read_line(), "500 {malformed request: the line is not valid UTF-16}");
    }
    EXPECT_EQ(c.ask("[108] [checkuser] [DOM\\ann]"), "208 1 registered certificate");
}

TEST_F(ServerTest, AHalfLineThenSilenceIsDisconnected) {
    Authd::ServerOptions o;
    o.lineTimeout = std::chrono::milliseconds(200);
    start(o);
    AuthdClient c(port());
    EXPECT_EQ(c.ask("[114] [status]").substr(0, 4), "214 ") << "a whole line first";
    ASSERT_TRUE(c.send_bytes(authd_test::to_utf16le("[114] [sta")));
    EXPECT_EQ(c.read_line(), std::nullopt);
    expect_serves_a_new_client();
}

TEST_F(ServerTest, ManyClientsAtOnceEachGetTheirOwnReplies) {
    Authd::ServerOptions o;
    o.maxConnections = 64;
    start(o);
    constexpr int kClients = 24, kRounds = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            AuthdClient c(port());
            for (int r = 0; r < kRounds; ++r) {
                KeyFields k;
                k.hash = "h" + std::to_string(i) + "-" + std::to_string(r);
                std::string signedReply = c.ask(key_line(111, k));
                std::string verifyReply = c.ask(key_line(112, k));
                if (signedReply.substr(0, 4) == "211 " &&
                    verifyReply == "212 {authorization " + signedReply.substr(5, 32) + " granted " +
                                       verifyReply.substr(verifyReply.size() - 21))
                    ++good;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRounds);
    EXPECT_EQ(store_->authorizations(std::nullopt).size(), static_cast<std::size_t>(kClients * kRounds));
}

TEST_F(ServerTest, ConnectionsBeyondTheMaximumAreTurnedAway) {
    Authd::ServerOptions o;
    o.maxConnections = 4;
    start(o);
    std::vector<std::unique_ptr<AuthdClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<AuthdClient>(port()));
        ASSERT_EQ(held.back()->ask("[114] [status]").substr(0, 4), "214 ");
    }
    for (int i = 0; i < 20; ++i) {
        AuthdClient extra(port());
        extra.send_line("[114] [status]");
        // The busy line may be lost to the reset of a closed socket; never a 214.
        auto reply = extra.read_line();
        if (reply) {
            EXPECT_EQ(*reply, "503 {server busy: too many connections}");
        }
    }
    EXPECT_EQ(held[0]->ask("[114] [status]").substr(0, 4), "214 ") << "the held ones are still served";
    held.clear();
    // The server notices the closed ones as their ends arrive; a new client
    // gets in once it has.
    std::string reply;
    for (int attempt = 0; attempt < 500 && reply.substr(0, 4) != "208 "; ++attempt) {
        AuthdClient c(port());
        c.send_line("[108] [checkuser] [DOM\\ann]");
        reply = c.read_line().value_or("");
        if (reply.substr(0, 4) != "208 ") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reply, "208 1 registered certificate");
}

TEST_F(ServerTest, GoingDownSends2ToEveryClient) {
    start();
    std::vector<std::unique_ptr<AuthdClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<AuthdClient>(port()));
        ASSERT_EQ(clients.back()->ask("[107] [time]").substr(0, 4), "207 ");
    }
    // One of them is in the middle of a line.
    ASSERT_TRUE(clients[1]->send_bytes(authd_test::to_utf16le("[114] [st")));
    server_->stop();
    thread_.join();
    server_.reset();
    for (auto& c : clients) {
        EXPECT_EQ(c->read_line(), "2");
        EXPECT_EQ(c->read_line(), std::nullopt);
    }
}

}  // namespace
