// The blocking network client every module uses to reach a server: the
// module's share of the process's Winsock start-up count, connected sockets
// opened from a host, a service and a protocol name, and where the
// authorization server is (its settings file, or a HOST:PORT text).
//
// Every failure is a thrown NetworkException whose what() is the whole
// message; nothing returns an error. A connect waits at most
// kConnectTimeout (a peer that drops packets would otherwise hold it for
// minutes) and can be given up sooner by its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/visibility.h"
#include "platform/net/winsock.h"

namespace Network {

// what() is the whole message; cause() the reason alone, in the words a
// person reads ("Connection refused", "the host name is not known"), for a
// caller that says where it was going itself.
class ZEM_VISIBLE NetworkException : public std::exception {
public:
    explicit NetworkException(std::string message, std::string cause = {})
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& cause() const noexcept { return cause_.empty() ? message_ : cause_; }

private:
    std::string message_, cause_;
};

// One more user of the network stack (version 2.2); every successful call is
// matched by one shutdown. A failed start-up still counts as a user.
void startup();
// One user fewer; the last one cleans the stack up.
void shutdown();
// The module's users of the network stack.
int users();

// A port as the suite takes one: decimal digits only, 1 to 65535; nothing
// for any other text.
std::optional<std::uint16_t> parse_port(std::string_view text);

// As the reply to a request is waited for: the same bound for the connect.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
// How often a connect under way asks whether it is still wanted.
inline constexpr std::chrono::milliseconds kConnectSlice{100};
struct ConnectWait {
    // Asked every kConnectSlice while the connect is under way; true gives it up.
    std::function<bool()> cancelled;
    std::chrono::milliseconds timeout = kConnectTimeout;
};

// A connected socket, the caller's to close with closesocket. The service is
// a services-database name or a port as parse_port takes it (anything else
// is no service, never a port modulo 65536); the host a name or a dotted
// IPv4 address. A socket that fails to connect is closed before the throw;
// a connect that takes longer than the wait allows fails with the text of
// ETIMEDOUT, one given up with "cancelled".
net::SOCKET connect(const std::string& host, const std::string& service, const std::string& protocol,
                    const ConnectWait& wait = {});
net::SOCKET connect_tcp(const std::string& host, const std::string& service, const ConnectWait& wait = {});

// Where the authorization server listens: a deployment value, kept in
// "ZRVServer.ini" in the host program's folder,
//   [AuthServer]
//   Host=name or dotted address
//   Port=decimal port, 1 to 65535
// with "localhost" and "6769" for a missing file or value. A value that is
// not a port is kept with `problem` saying so; connecting to such a location
// throws ServerSettingError with that text, so that every request fails
// saying why instead of reaching some other port.
inline constexpr const char16_t* kServerFile = u"ZRVServer.ini";
struct ServerLocation {
    ServerLocation() = default;
    ServerLocation(std::string hostName, std::string serviceName)
        : host(std::move(hostName)), service(std::move(serviceName)) {}
    std::string host = "localhost";
    std::string service = "6769";
    std::string problem;  // empty, or why the settings file's values cannot be used
};
ServerLocation server_location(const std::u16string& folder);
// "HOST:PORT" (split at the last colon; the host not empty, the port as
// parse_port takes it), as a program's --server option gives it; nothing
// for any other text.
std::optional<ServerLocation> parse_server(std::string_view text);

// The server's settings cannot be used; what() says which file and value.
class ZEM_VISIBLE ServerSettingError : public NetworkException {
public:
    using NetworkException::NetworkException;
};
// connect_tcp to the location's host and service; ServerSettingError when
// the location has a problem.
net::SOCKET connect_tcp(const ServerLocation& where, const ConnectWait& wait = {});

}  // namespace Network
