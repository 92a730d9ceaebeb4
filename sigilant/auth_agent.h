// AuthAgent: one connection to the authorization server and the exchanges
// on it (sign, check, verify), as the key checker and the verification
// workers use it.
//
// The agent connects on its first request (through the framework's network
// client, to the server of the host folder's ZRVServer.ini) and keeps the
// connection for the next ones; a network failure, a time-out, Disconnect
// and destruction close it. Construction and destruction count the agent as
// one user of the network stack.
//
// One exchange: the request line is sent whole; the reply is read in
// receives of kReceiveSize bytes, each waited for at most kReplyWaitMs, at
// most kMaxReceives of them, until a line with a listed code decides. A
// failure gives the result refused with a message: "network error: server
// HOST port PORT: " and the cause (the connection could not be made within
// Network::kConnectTimeout, with the system's reason; the host name is not
// known; a send failed; the server closed the connection), the settings file's problem
// when its server cannot be used (Network::ServerLocation), "timeout", or
// "unknown error" for any other standard exception; after kMaxReceives
// undecided receives the message is empty.
//
// Threads: one thread at a time uses an agent (the checker's or the
// worker's). Nothing throws out of the exchanges but std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/network.h"
#include "framework/zem_string.h"
#include "platform/com/unknown.h"
#include "sigilant/auth_protocol.h"
#include "sigilant/key_blob.h"

struct IAuthAgent : IUnknown {
    static constexpr IID iid = make_guid("C7A2E93B-5D14-4F86-A0B3-8E61D2F4C95A");
    using base = IUnknown;
};

namespace Sigilant {

inline constexpr std::size_t kReceiveSize = 4096;
inline constexpr unsigned kReplyWaitMs = 10000;
inline constexpr int kMaxReceives = 1000;

inline constexpr std::u16string_view kNetworkError = u"network error", kTimeout = u"timeout",
                                     kUnknownError = u"unknown error", kCancelled = u"cancelled";

class AuthAgent final : public com::Object<IAuthAgent> {
public:
    // The server of the host folder's configuration.
    AuthAgent();
    explicit AuthAgent(Network::ServerLocation where);
    ~AuthAgent() override;

    // Each returns true when the server granted; `message` gets the server's
    // (or the failure's) text.
    bool Sign(IOpaqueKeyBlobEx* keyContainer, ZEM::String& message, ZEM::String& cookie);
    bool Check(IOpaqueKeyBlobEx* keyContainer, ZEM::String& message);
    // The signature header's fields, with File and Hash replaced by the
    // document's file name and hash.
    bool Verify(const ZEM::String& file, const ZEM::String& hash, const AttributeContainer& header,
                ZEM::String& message);
    // What the grant with this cookie was given for; false with the
    // server's (or the failure's) text when there is no such grant, and
    // without asking when `cookie` is no cookie the server makes.
    bool Grant(const ZEM::String& cookie, AuthGrant::Record& record, ZEM::String& message);

    // host + " (IP:" + the peer's dotted address (empty when not connected)
    // + ", port:" + the port + ")".
    ZEM::String ServerDescription() const;
    std::u16string PeerAddress() const;
    void Disconnect();

    // How long one wait for reply data may last; tests shorten it.
    void set_reply_wait(unsigned ms) { replyWaitMs_ = ms; }
    // Asked while a connect or a reply is awaited; true ends the exchange
    // (refused, the connection closed), so that an owner who is going away
    // need not wait for a slow or silent server.
    void set_cancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

private:
    bool exchange(AuthRequest kind, const std::u16string& line, ZEM::String& message, ZEM::String* cookie,
                  AuthGrant::Record* grant = nullptr);
    // Sends the line and reads the reply; throws Network::NetworkException
    // on a network failure.
    AuthDecision send_and_read(AuthRequest kind, const std::u16string& line);

    Network::ServerLocation where_;
    net::SOCKET socket_ = net::INVALID_SOCKET;
    unsigned replyWaitMs_ = kReplyWaitMs;
    std::function<bool()> cancelled_;
    bool counted_ = false;  // this agent is a user of the network stack
};

}  // namespace Sigilant
