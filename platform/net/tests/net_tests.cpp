// The Winsock stand-in against real loopback sockets: start-up counting,
// look-ups, connecting, sending and receiving, and the overlapped receive
// that completes while its event is waited on.
#include "platform/net/winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/net/tests/posix_peer.h"

using namespace net;

namespace {

// Compared with inet_addr's result in LookUps, so it must be written in the same byte order that
// inet_addr returns.
constexpr std::uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order on this little-endian host

// Returns a blocking TCP socket (protocol 6, the number getprotobyname("tcp") is checked to give)
// connected to the loopback port. It checks with EXPECT rather than ASSERT because gtest's ASSERT
// macros only work in functions returning void, so the caller gets the socket back even when
// connecting fails.
SOCKET connect_to(std::uint16_t port) {
    SOCKET s = net::socket(AF_INET, SOCK_STREAM, 6);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in a{AF_INET, net::htons(port), {net::inet_addr("127.0.0.1")}};
    EXPECT_EQ(net::connect(s, &a, sizeof a), 0) << WSAGetLastError();
    return s;
}

// The counters are process-wide, so this test needs no startup left open by an earlier test.
// cleanup_count only ever grows, so it is read first and compared by difference.
TEST(Winsock, StartupsAndCleanupsAreCounted) {
    WSADATA data{};
    const int cleanups = cleanup_count();
    // A cleanup with no startup is refused and changes neither counter, so the expected total at
    // the end stays at two.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSANOTINITIALISED));
    // MAKEWORD puts the major version in the low byte. Here that byte is 1, below 2, so the call
    // is rejected and counts no startup.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // 0x0202 is MAKEWORD(2, 2): the version reported for any accepted request.
    EXPECT_EQ(data.wVersion, 0x0202);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(startup_count(), 2);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(startup_count(), 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(cleanup_count(), cleanups + 2);
    EXPECT_EQ(startup_count(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST(Winsock, LookUps) {
    ASSERT_NE(net::getprotobyname("tcp"), nullptr);
    EXPECT_EQ(net::getprotobyname("tcp")->p_proto, 6);
    EXPECT_EQ(net::getprotobyname("no-such-protocol"), nullptr);
    EXPECT_EQ(net::getservbyname("6769", "tcp"), nullptr) << "a number is no service name";
    EXPECT_EQ(net::inet_addr("127.0.0.1"), kLoopback);
    EXPECT_EQ(net::inet_addr("localhost"), INADDR_NONE);
    hostent* h = net::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    in_addr first{};
    std::memcpy(&first.s_addr, h->h_addr_list[0], 4);
    EXPECT_STREQ(net::inet_ntoa(first), "127.0.0.1");
    EXPECT_EQ(net::gethostbyname("no-such-host.invalid"), nullptr);
}

// The refused case uses a port that was just released when its Listener left the inner scope.
TEST(Winsock, RefusedConnectionAndSendToAClosedPeer) {
    std::uint16_t port;
    {
        peer::Listener gone;
        port = gone.port();
    }
    SOCKET s = net::socket(AF_INET, SOCK_STREAM, 6);
    sockaddr_in a{AF_INET, net::htons(port), {net::inet_addr("127.0.0.1")}};
    EXPECT_EQ(net::connect(s, &a, sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAECONNREFUSED));
    net::closesocket(s);

    peer::Listener l;
    SOCKET c = connect_to(l.port());
    // The accepted end is closed at once, so the client's connection now has no peer.
    peer::close(l.accept());
    // The peer is gone: sends fail (with no SIGPIPE ending the process).
    int result = 0;
    // The first sends can still succeed, because the reset only comes back after the peer's system
    // answers a segment. Up to 50 tries are made until one fails, and EPIPE and ECONNRESET both
    // map to WSAECONNRESET.
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) result = net::send(c, "x", 1, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAECONNRESET));
    net::closesocket(c);
}

// A connect waited for in pieces: made, refused, or still under way for as
// long as the peer stays silent; made or failed, the socket blocks again.
TEST(Winsock, ConnectInPieces) {
    peer::Silent silent;
    // The silent peer's case below can only hold if its accept queue was seen to drop a connect.
    ASSERT_TRUE(silent.silent());
    std::uint16_t refusing;
    {
        peer::Listener gone;
        refusing = gone.port();
    }
    peer::Listener listening;
    // Gives the socket together with 0 when connect_start finished at once, or else the error it
    // left, taken before any other call can replace it.
    auto start = [](std::uint16_t port) {
        SOCKET s = net::socket(AF_INET, SOCK_STREAM, 6);
        sockaddr_in a{AF_INET, net::htons(port), {net::inet_addr("127.0.0.1")}};
        const int r = net::connect_start(s, &a, sizeof a);
        return std::make_pair(s, r == 0 ? 0 : WSAGetLastError());
    };
    // Made at once, or within a wait.
    auto [made, madeError] = start(listening.port());
    // On loopback a connect may finish inside connect_start or still be under way; EINPROGRESS
    // arrives as WSAEWOULDBLOCK.
    if (madeError == static_cast<int>(WSAEWOULDBLOCK)) {
        EXPECT_EQ(net::connect_wait(made, 5000), 0) << WSAGetLastError();
    } else {
        EXPECT_EQ(madeError, 0);
    }
    const int fd = listening.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(peer::send_all(fd, "x"));
    char c = 0;
    // connect_wait made the socket blocking again after the connect was made, so this receive
    // waits for the peer's byte instead of failing with WSAEWOULDBLOCK.
    EXPECT_EQ(net::recv(made, &c, 1, 0), 1) << "a blocking receive waits for the byte";
    EXPECT_EQ(c, 'x');
    peer::close(fd);
    net::closesocket(made);

    auto [refused, refusedError] = start(refusing);
    if (refusedError == static_cast<int>(WSAEWOULDBLOCK)) {
        // A refusal seen only in the wait comes from the socket's SO_ERROR and is mapped to
        // WSAECONNREFUSED.
        EXPECT_EQ(net::connect_wait(refused, 5000), SOCKET_ERROR);
        refusedError = WSAGetLastError();
    }
    EXPECT_EQ(refusedError, static_cast<int>(WSAECONNREFUSED));
    net::closesocket(refused);

    auto [waiting, waitingError] = start(silent.port());
    EXPECT_EQ(waitingError, static_cast<int>(WSAEWOULDBLOCK));
    for (int i = 0; i < 3; ++i) {
        // Each 50 ms wait times out with WSAEWOULDBLOCK and leaves the connect under way, so it
        // can be waited on again.
        EXPECT_EQ(net::connect_wait(waiting, 50), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));
    }
    net::closesocket(waiting);
}

TEST(Winsock, OverlappedReceivePendsUntilDataThenReportsTheClose) {
    peer::Listener l;
    SOCKET c = connect_to(l.port());
    const int fd = l.accept();
    sockaddr_in who{};
    int size = sizeof who;
    ASSERT_EQ(net::getpeername(c, &who, &size), 0);
    EXPECT_STREQ(net::inet_ntoa(who.sin_addr), "127.0.0.1");
    // sin_port is in network byte order, so it is converted before comparing with the host-order
    // port.
    EXPECT_EQ(net::ntohs(who.sin_port), l.port());

    char buffer[8];
    WSABUF buf{sizeof buffer, buffer};
    WSAOVERLAPPED ov{};
    ov.hEvent = WSACreateEvent();
    DWORD received = 0, flags = 0;
    // No data has been sent yet, so the receive is parked on its event.
    ASSERT_EQ(WSARecv(c, &buf, 1, &received, &flags, &ov, nullptr), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    // The wait polls the parked socket for 20 ms, finds nothing and leaves the receive pending.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.hEvent, 0, 20, 0), WSA_WAIT_TIMEOUT);
    // With wait set to 0, a pending record gives WSA_IO_INCOMPLETE instead of blocking.
    EXPECT_FALSE(WSAGetOverlappedResult(c, &ov, &received, 0, &flags));
    EXPECT_EQ(WSAGetLastError(), WSA_IO_INCOMPLETE);

    ASSERT_TRUE(peer::send_all(fd, "hello"));
    // The wait itself sees the socket readable, performs the receive into buffer and signals the
    // event.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &ov.hEvent, 0, 10000, 0), WSA_WAIT_EVENT_0);
    ASSERT_TRUE(WSAGetOverlappedResult(c, &ov, &received, 0, &flags));
    EXPECT_EQ(std::string(buffer, received), "hello");

    // Data already there completes at once.
    ASSERT_TRUE(peer::send_all(fd, "again"));
    // The bytes may or may not have reached this socket yet, so both the immediate and the pending
    // outcomes are accepted. WSARecv clears the event's earlier signal before either outcome.
    const int r = WSARecv(c, &buf, 1, &received, &flags, &ov, nullptr);
    if (r == SOCKET_ERROR) {
        ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
        ASSERT_EQ(WSAWaitForMultipleEvents(1, &ov.hEvent, 0, 10000, 0), WSA_WAIT_EVENT_0);
        ASSERT_TRUE(WSAGetOverlappedResult(c, &ov, &received, 0, &flags));
    }
    EXPECT_EQ(std::string(buffer, received), "again");

    peer::close(fd);
    // At end of file the socket polls readable, so the receive either completes at once, leaving
    // the event signalled for the wait below, or completes inside that wait.
    ASSERT_EQ(WSARecv(c, &buf, 1, &received, &flags, &ov, nullptr) == 0 || WSAGetLastError() == WSA_IO_PENDING, true);
    ASSERT_EQ(WSAWaitForMultipleEvents(1, &ov.hEvent, 0, 10000, 0), WSA_WAIT_EVENT_0);
    ASSERT_TRUE(WSAGetOverlappedResult(c, &ov, &received, 0, &flags));
    EXPECT_EQ(received, 0u) << "the peer's close is a receive of nothing";
    WSACloseEvent(ov.hEvent);
    net::closesocket(c);
}

}  // namespace
