// The blocking network client every module uses to reach a server: the
// module's share of the process's Winsock start-up count, and connected
// sockets opened from a host, a service and a protocol name.
//
// Every failure is a thrown NetworkException whose what() is the whole
// message; nothing returns an error.
#pragma once

#include <exception>
#include <string>

#include "framework/visibility.h"
#include "platform/net/winsock.h"

namespace Network {

class ZEM_VISIBLE NetworkException : public std::exception {
public:
    explicit NetworkException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// One more user of the network stack (version 2.2); every successful call is
// matched by one shutdown. A failed start-up still counts as a user.
void startup();
// One user fewer; the last one cleans the stack up.
void shutdown();
// The module's users of the network stack.
int users();

// A connected socket, the caller's to close with closesocket. The service is
// a services-database name or a decimal port; the host a name or a dotted
// IPv4 address. A socket that fails to connect is closed before the throw.
net::SOCKET connect(const std::string& host, const std::string& service, const std::string& protocol);
net::SOCKET connect_tcp(const std::string& host, const std::string& service);

// Where the authorization server listens: a deployment value, kept in
// "ZRVServer.ini" in the host program's folder,
//   [AuthServer]
//   Host=name or dotted address
//   Port=decimal port or service name
// with "localhost" and "6769" for a missing file or value.
inline constexpr const char16_t* kServerFile = u"ZRVServer.ini";
struct ServerLocation {
    std::string host = "localhost";
    std::string service = "6769";
};
ServerLocation server_location(const std::u16string& folder);

}  // namespace Network
