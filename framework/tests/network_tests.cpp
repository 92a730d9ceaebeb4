// The network client: the start-up count and its messages, connecting by
// host, service and protocol texts to a real loopback listener, a connect to
// a peer that never answers given up, and where the server is (its settings
// file, a HOST:PORT text) with ports from 1 to 65535 only.
#include "framework/network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/tests/silent_peer.h"

namespace {

std::string thrown(void (*call)()) {
    try {
        call();
    } catch (const Network::NetworkException& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::string connect_error(const std::string& host, const std::string& service, const std::string& protocol = "tcp",
                          const Network::ConnectWait& wait = {}) {
    try {
        net::closesocket(Network::connect(host, service, protocol, wait));
    } catch (const Network::NetworkException& e) {
        return e.what();
    }
    return "(connected)";
}

// A loopback port that listens, or (closed) one that refuses.
int listener(std::uint16_t& port) {
    const int fd = ::socket(PF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = PF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    return fd;
}

TEST(Network, StartupsAreCountedAndOnlyTheLastShutdownCleansUp) {
    EXPECT_EQ(thrown(Network::shutdown), "Attempted to shutdown the network library prior to matching init");
    EXPECT_EQ(Network::users(), 0);
    const int cleanups = net::cleanup_count();
    Network::startup();
    Network::startup();
    EXPECT_EQ(Network::users(), 2);
    Network::shutdown();
    EXPECT_EQ(net::cleanup_count(), cleanups);
    Network::shutdown();
    EXPECT_EQ(net::cleanup_count(), cleanups + 1);
    EXPECT_EQ(Network::users(), 0);
}

TEST(Network, ConnectsByTextsAndSaysWhyNot) {
    std::uint16_t port = 0;
    const int fd = listener(port);
    const std::string service = std::to_string(port);
    EXPECT_EQ(connect_error("127.0.0.1", service), "(connected)") << "a dotted address and a numeric service";
    EXPECT_EQ(connect_error("localhost", service), "(connected)");
    ::close(fd);
    const struct {
        std::string host, service, protocol, message;
    } cases[] = {
        {"127.0.0.1", "0", "tcp", "can't get 0 service entry"},
        {"127.0.0.1", "no-such-service", "tcp", "can't get no-such-service service entry"},
        {"127.0.0.1", service, "no-such-protocol", "can't get no-such-protocol protocol entry"},
        {"no-such-host.invalid", service, "tcp", "can't get no-such-host.invalid host entry"},
        {"127.0.0.1", service, "tcp", "can't connect to 127.0.0.1." + service + ": Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_error(c.host, c.service, c.protocol), c.message);
}

// A numeric service is a port only from 1 to 65535: one more than that
// named the port 65536 below it, and the connect reached a server there.
TEST(Network, APortOutsideItsRangeIsNoService) {
    std::uint16_t port = 0;
    const int fd = listener(port);
    for (const std::string& service : {std::to_string(port + 65536), std::string("-1"), std::to_string(port) + "x",
                                       std::string("65536"), std::string("")})
        EXPECT_EQ(connect_error("127.0.0.1", service), "can't get " + service + " service entry");
    EXPECT_EQ(connect_error("127.0.0.1", "0" + std::to_string(port)), "(connected)") << "leading zeros are digits";
    ::close(fd);
}

// A peer that drops connection requests holds a connect only as long as its
// caller allows: until the wait's time-out, or until the caller gives it up.
TEST(Network, AConnectToASilentPeerEndsAtItsTimeOutOrWhenGivenUp) {
    peer::SilentListener silent;
    ASSERT_TRUE(silent.silent());
    const std::string failed = "can't connect to 127.0.0.1." + silent.service() + ": ";
    EXPECT_EQ(connect_error("127.0.0.1", silent.service(), "tcp", {{}, std::chrono::milliseconds(300)}),
              failed + "Connection timed out");
    int asked = 0;
    const Network::ConnectWait givenUp{[&] { return ++asked == 3; }};
    EXPECT_EQ(connect_error("127.0.0.1", silent.service(), "tcp", givenUp), failed + "cancelled");
    EXPECT_EQ(asked, 3);
}

TEST(Network, ServerLocationFromTheHostFolder) {
    char tmpl[] = "/tmp/network_tests.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string folder = std::string(tmpl) + "/";
    const std::u16string wide(folder.begin(), folder.end());
    Network::ServerLocation where = Network::server_location(wide);
    EXPECT_EQ(where.host, "localhost");
    EXPECT_EQ(where.service, "6769");
    std::ofstream(folder + "ZRVServer.ini") << "[AuthServer]\nHost=authd.lab\nPort=7001\n";
    where = Network::server_location(wide);
    EXPECT_EQ(where.host, "authd.lab");
    EXPECT_EQ(where.service, "7001");
    std::ofstream(folder + "ZRVServer.ini") << "[AuthServer]\nPort=7002\n";
    where = Network::server_location(wide);
    EXPECT_EQ(where.host, "localhost");
    EXPECT_EQ(where.service, "7002");
    EXPECT_EQ(where.problem, "");
    std::filesystem::remove_all(tmpl);
}

// A port in the settings file that is none fails every connect with a text
// that names the file and the value, never a connect to another port.
TEST(Network, APortInTheSettingsFileThatIsNoneFailsEveryConnectSayingSo) {
    char tmpl[] = "/tmp/network_tests.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string folder = std::string(tmpl) + "/";
    std::uint16_t port = 0;
    const int fd = listener(port);
    for (const std::string& value : {std::to_string(port + 65536), std::string("-1"), std::string("abc")}) {
        std::ofstream(folder + "ZRVServer.ini") << "[AuthServer]\nHost=127.0.0.1\nPort=" << value << "\n";
        const Network::ServerLocation where = Network::server_location(std::u16string(folder.begin(), folder.end()));
        const std::string expected = "The authorization server's port in " + folder +
                                     "ZRVServer.ini is not a port from 1 to 65535: Port=" + value;
        EXPECT_EQ(where.problem, expected);
        try {
            net::closesocket(Network::connect_tcp(where));
            ADD_FAILURE() << "connected with Port=" << value;
        } catch (const Network::ServerSettingError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    ::close(fd);
    std::filesystem::remove_all(tmpl);
}

TEST(Network, ServerTexts) {
    const struct {
        const char* text;
        const char* host;  // null: refused
        const char* service;
    } cases[] = {
        {"127.0.0.1:6769", "127.0.0.1", "6769"},
        {"authd.lab:1", "authd.lab", "1"},
        {"authd.lab:65535", "authd.lab", "65535"},
        {"a:b:7001", "a:b", "7001"},
        {"127.0.0.1:98695", nullptr, nullptr},
        {"127.0.0.1:65536", nullptr, nullptr},
        {"127.0.0.1:0", nullptr, nullptr},
        {"127.0.0.1:-1", nullptr, nullptr},
        {"127.0.0.1:abc", nullptr, nullptr},
        {"127.0.0.1:+80", nullptr, nullptr},
        {"127.0.0.1: 80", nullptr, nullptr},
        {"127.0.0.1:", nullptr, nullptr},
        {":6769", nullptr, nullptr},
        {"nocolon", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<Network::ServerLocation> where = Network::parse_server(c.text);
        ASSERT_EQ(where.has_value(), c.host != nullptr) << c.text;
        if (!where) continue;
        EXPECT_EQ(where->host, c.host);
        EXPECT_EQ(where->service, c.service);
        EXPECT_EQ(where->problem, "");
    }
}

}  // namespace
