// KeyChecker: asks the authorization server about each key of a keyring as
// it is added, on a thread of its own, and records the answer in the
// keyring (checking, then valid with the server's cookie and message, or
// invalid with the reason). In sign mode it asks for a signature's
// authorization; in check mode whether the key may sign.
//
// The checker attaches itself to the keyring, so that it hears KeyAdded
// (the index is queued) and KeyringAbandoned (it stops); it detaches when
// its run ends. When no key has come for kIdleDisconnectMs it closes its
// server connection, so that an idle checker holds none.
//
// A granted key must also pass the certificate check (CheckCertificate);
// its message is the reason when it does not. A key whose blob cannot be
// read is invalid with strings 159 and 167.
//
// Threads: Run (with the server exchanges and the keyring's broadcasts) on
// the checker's thread; receive on the thread that adds the key or abandons
// the keyring; the queue is guarded by the object's lock.
#pragma once

#include <deque>

#include "framework/network.h"
#include "sigilant/auth_agent.h"
#include "sigilant/background_op.h"
#include "sigilant/keyring.h"
#include "sigilant/manual_event.h"

struct IKeyChecker : IUnknown {
    static constexpr IID iid = make_guid("2E8B6F31-A4C7-4D95-9F02-6B1D8C3E7A40");
    using base = IUnknown;
};

namespace Sigilant {

enum class CheckMode : int { Sign = 2, Check = 3 };
inline constexpr unsigned kIdleDisconnectMs = 2000;
inline constexpr std::u16string_view kUnknownProtocol = u"Unknown protocol";

class KeyChecker : public BackgroundOp<IKeyringClient, IKeyChecker>, public MessSys::MessageReceiver {
public:
    // A checker attached to `keyring` and started, talking to `where` (the
    // host folder's server when none is given). Null when its thread could
    // not start (it is detached again).
    static com::Ptr<KeyChecker> Create(IKeyringClient* keyring, int mode,
                                       std::optional<Network::ServerLocation> where = std::nullopt);

    std::uint32_t Run() override;
    void receive(const MessSys::Message& message) override;

    KeyChecker(IKeyringClient* keyring, int mode, Network::ServerLocation where);

private:
    void check(IKeyringClient& keyring, int index);

    com::Ptr<AuthAgent> agent_;
    const int mode_;
    std::deque<int> queue_;
    bool running_ = true;
    ManualResetEvent work_;
};

}  // namespace Sigilant
