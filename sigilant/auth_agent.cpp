/*
 * Sends request lines to the authorization server on a connection made at first use and then kept,
 * and turns each reply or failure into a granted flag and a message. Sign, Check, Verify and Grant
 * build their line and hand it to exchange. exchange calls send_and_read and turns each kind of
 * exception into a message, closing the connection on refusals and network failures. send_and_read
 * sends the line as UTF-16 little-endian bytes, then waits for overlapped receives in 100 ms
 * slices and feeds each one to a ReplyReader until it decides.
 */
#include "sigilant/auth_agent.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "framework/hxf.h"
#include "platform/sys/codepage.h"
#include "sigilant/certificate_check.h"

namespace Sigilant {
namespace {

// A failure the exchange reports as a refusal with this message.
struct Refused {
    std::u16string_view message;
};

// An overlapped receive's event, closed on every way out.
class Event {
public:
    // WSACreateEvent may give null; send_and_read checks get() before using the event, and the
    // destructor closes only an event that was created.
    Event() : event_(net::WSACreateEvent()) {}
    ~Event() {
        if (event_ != nullptr) net::WSACloseEvent(event_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    net::WSAEVENT get() const { return event_; }

private:
    net::WSAEVENT event_;
};

// "network error: server HOST port PORT: WHY", the failure's cause in the
// words a person reads.
std::u16string network_error_text(const Network::ServerLocation& where, const std::string& cause) {
    return std::u16string(kNetworkError) + u": server " + sys::utf8_to_utf16(where.host) + u" port " +
           sys::utf8_to_utf16(where.service) + u": " + sys::utf8_to_utf16(cause);
}

// An unreadable container asks about no key: the server refuses it.
AttributeContainer container_of(IOpaqueKeyBlobEx* blob) { return KeyContainerOf(blob).value_or(AttributeContainer{}); }

}  // namespace

AuthAgent::AuthAgent() : AuthAgent(Network::server_location(Hxf::host_program_folder())) {}

// A failed start-up is caught, yet counted_ is still set, so every constructed agent calls
// shutdown once when it is destroyed.
AuthAgent::AuthAgent(Network::ServerLocation where) : where_(std::move(where)) {
    try {
        Network::startup();
    } catch (const Network::NetworkException&) {
        // A failed start-up still counts as a user; connecting will fail and say so.
    }
    counted_ = true;
}

AuthAgent::~AuthAgent() {
    // The socket is closed before the agent's use of the network stack is released.
    Disconnect();
    if (counted_) {
        try {
            Network::shutdown();
        } catch (const Network::NetworkException&) {
        }
    }
}

void AuthAgent::Disconnect() {
    if (socket_ != net::INVALID_SOCKET) net::closesocket(socket_);
    // Resetting the handle makes Disconnect safe to call twice and makes the next send_and_read
    // connect again.
    socket_ = net::INVALID_SOCKET;
}

std::u16string AuthAgent::PeerAddress() const {
    if (socket_ == net::INVALID_SOCKET) return {};
    net::sockaddr_in peer{};
    int size = sizeof peer;
    // A failed lookup gives the empty text, the same as having no connection.
    if (net::getpeername(socket_, &peer, &size) != 0) return {};
    // inet_ntoa gives the dotted form of an IPv4 address.
    return sys::utf8_to_utf16(net::inet_ntoa(peer.sin_addr));
}

ZEM::String AuthAgent::ServerDescription() const {
    return ZEM::String(sys::utf8_to_utf16(where_.host) + u" (IP:" + PeerAddress() + u", port:" +
                       sys::utf8_to_utf16(where_.service) + u")");
}

bool AuthAgent::Sign(IOpaqueKeyBlobEx* keyContainer, ZEM::String& message, ZEM::String& cookie) {
    // A fresh clock value goes into each request line.
    return exchange(AuthRequest::Sign,
                    request_line(AuthRequest::Sign, container_of(keyContainer), current_request_clock()), message,
                    &cookie);
}

bool AuthAgent::Check(IOpaqueKeyBlobEx* keyContainer, ZEM::String& message) {
    return exchange(AuthRequest::Check,
                    request_line(AuthRequest::Check, container_of(keyContainer), current_request_clock()), message,
                    nullptr);
}

bool AuthAgent::Verify(const ZEM::String& file, const ZEM::String& hash, const AttributeContainer& header,
                       ZEM::String& message) {
    // Works on a copy, so the caller's header is left alone; Set replaces any File or Hash entry
    // already in it.
    AttributeContainer fields = header;
    fields.Set(u"File", file.view());
    fields.Set(u"Hash", hash.view());
    return exchange(AuthRequest::Verify, request_line(AuthRequest::Verify, fields, current_request_clock()), message,
                    nullptr);
}

bool AuthAgent::Grant(const ZEM::String& cookie, AuthGrant::Record& record, ZEM::String& message) {
    const std::u16string line = grant_request_line(cookie.view());
    // grant_request_line gives the empty line for a text that is no grant cookie; nothing is then
    // sent.
    if (line.empty()) {
        message = ZEM::String(u"\"" + std::u16string(cookie.view()) + u"\" is not a grant's cookie");
        return false;
    }
    return exchange(AuthRequest::Grant, line, message, nullptr, &record);
}

bool AuthAgent::exchange(AuthRequest kind, const std::u16string& line, ZEM::String& message, ZEM::String* cookie,
                         AuthGrant::Record* grant) {
    // The outputs are cleared first, so a failure never leaves text or a cookie from an earlier
    // exchange.
    message = ZEM::String();
    if (cookie) *cookie = ZEM::String();
    try {
        AuthDecision d = send_and_read(kind, line);
        // A refusal that carries kServerGoingDown closes the connection, so the next request
        // connects afresh.
        if (!d.granted && d.message == kServerGoingDown) Disconnect();
        message = ZEM::String(d.message);
        if (cookie && d.granted) *cookie = ZEM::String(d.cookie);
        // The grant record is filled only when the server granted and the decision carries a
        // record.
        if (grant && d.granted && d.grant) *grant = std::move(*d.grant);
        return d.granted;
    } catch (const Refused& r) {
        Disconnect();
        message = ZEM::String(r.message);
    } catch (const Network::ServerSettingError& e) {
        // A settings problem is reported in its own words and leaves the connection as it is.
        message = ZEM::String(sys::utf8_to_utf16(e.what()));
    } catch (const Network::NetworkException& e) {
        Disconnect();
        message = ZEM::String(network_error_text(where_, e.cause()));
    } catch (const std::bad_alloc&) {
        // Running out of memory is the only failure passed on to the caller.
        throw;
    } catch (const std::exception&) {
        message = ZEM::String(kUnknownError);
    }
    return false;
}

AuthDecision AuthAgent::send_and_read(AuthRequest kind, const std::u16string& line) {
    // The connect hears a cancel too, so that an owner going away does not wait for a silent peer.
    if (socket_ == net::INVALID_SOCKET) socket_ = Network::connect_tcp(where_, {cancelled_});
    // An empty line sends nothing and returns a default-constructed decision.
    if (line.empty()) return {};
    std::string bytes;
    bytes.reserve(line.size() * 2);
    for (char16_t c : line) {
        // Each UTF-16 code unit becomes two bytes, low byte first: u'A' (0x0041) goes out as 0x41,
        // 0x00.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    // send may take only part of the buffer, so the loop continues from the first unsent byte
    // until every byte has gone out.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int n = net::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        // A dead connection is a network failure, never a loop that sends nothing.
        if (n <= 0) throw Network::NetworkException("send failed");
        sent += static_cast<std::size_t>(n);
    }
    ReplyReader reader(kind);
    char buffer[kReceiveSize];
    Event event;
    if (event.get() == nullptr) throw Network::NetworkException("no event for the receive");
    // After kMaxReceives receives without a decision, a default-constructed decision is returned.
    for (int receive = 0; receive < kMaxReceives; ++receive) {
        net::WSABUF buf{kReceiveSize, buffer};
        net::WSAOVERLAPPED ov{};
        ov.hEvent = event.get();
        DWORD received = 0, flags = 0;
        // A nonzero result with WSA_IO_PENDING means the receive is still running; any other error
        // is a network failure. A zero result means data arrived at once, and `received` already
        // holds its byte count.
        if (net::WSARecv(socket_, &buf, 1, &received, &flags, &ov, nullptr) != 0) {
            if (net::WSAGetLastError() != net::WSA_IO_PENDING) throw Network::NetworkException("receive failed");
            const net::WSAEVENT waited = event.get();
            // Waited for in slices, so that a cancel is heard; a reply that
            // comes late would answer the next request: the connection goes
            // with the time-out.
            constexpr unsigned kSliceMs = 100;
            unsigned waitedMs = 0;
            for (;;) {
                // The last slice is cut short so that the waits add up to replyWaitMs_: 250 ms is
                // waited as 100, 100 and 50.
                const unsigned slice = std::min(kSliceMs, replyWaitMs_ - waitedMs);
                if (net::WSAWaitForMultipleEvents(1, &waited, 0, slice, 0) == net::WSA_WAIT_EVENT_0) break;
                waitedMs += slice;
                // Both the time-out and the cancel throw Refused, and exchange then closes the
                // connection.
                if (waitedMs >= replyWaitMs_) throw Refused{kTimeout};
                if (cancelled_ && cancelled_()) throw Refused{kCancelled};
            }
            // Once the event fires, this call gives the number of bytes received.
            if (!net::WSAGetOverlappedResult(socket_, &ov, &received, 0, &flags))
                throw Network::NetworkException("receive failed");
        }
        // The server closed the connection before it decided.
        if (received == 0) throw Network::NetworkException("connection closed");
        // feed returns a decision once a line decides; until then it returns nothing and another
        // receive follows.
        if (std::optional<AuthDecision> d = reader.feed(reinterpret_cast<const std::uint8_t*>(buffer), received))
            return *d;
    }
    return {};
}

}  // namespace Sigilant
