// The network client: the start-up count and its messages, and connecting by
// host, service and protocol texts to a real loopback listener.
#include "framework/network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string thrown(void (*call)()) {
    try {
        call();
    } catch (const Network::NetworkException& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::string connect_error(const std::string& host, const std::string& service, const std::string& protocol = "tcp") {
    try {
        net::closesocket(Network::connect(host, service, protocol));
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
    std::filesystem::remove_all(tmpl);
}

}  // namespace
