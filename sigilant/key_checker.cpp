/*
 * Runs the key checks. Create builds a checker, which attaches itself to the keyring in its
 * constructor, then starts its thread. receive runs on other threads: it queues indexes and sets
 * work_. Run takes one index at a time under the lock, marks it checking and calls check, which
 * asks the agent and records the outcome in the keyring. The agent's cancel callback is the
 * checker's stop request, so abandoning the keyring also cuts short an exchange in progress.
 */
#include "sigilant/key_checker.h"

#include <optional>

#include "framework/hxf.h"
#include "sigilant/certificate_check.h"
#include "sigilant/resource.h"

namespace Sigilant {
namespace {

com::Ptr<IZEMString> ref(const ZEM::String& s) { return com::Ptr<IZEMString>::adopt(s.interface_ref()); }

}  // namespace

com::Ptr<KeyChecker> KeyChecker::Create(IKeyringClient* keyring, int mode,
                                        std::optional<Network::ServerLocation> where) {
    auto checker = com::make<KeyChecker>(
        keyring, mode, where ? *where : Network::server_location(Hxf::host_program_folder()));
    if (checker->Start() != S_OK) {
        // Undoes the constructor's attach, because Run, which would normally detach, never
        // started.
        if (keyring) keyring->DetachClient(static_cast<IKeyChecker*>(checker.get()));
        return {};
    }
    return checker;
}

KeyChecker::KeyChecker(IKeyringClient* keyring, int mode, Network::ServerLocation where)
    : agent_(com::make<AuthAgent>(std::move(where))), mode_(mode) {
    agent_->set_cancel([this] { return IsStopRequested(); });
    SetClient(keyring);
    if (keyring) keyring->AttachClient(static_cast<IKeyChecker*>(this));
}

void KeyChecker::receive(const MessSys::Message& message) {
    if (const auto* added = dynamic_cast<const KeyAdded*>(&message)) {
        std::lock_guard g(lock_);
        queue_.push_back(added->index);
        work_.set();
    } else if (dynamic_cast<const KeyringAbandoned*>(&message)) {
        std::lock_guard g(lock_);
        running_ = false;
        work_.set();
        // An exchange under way ends at its next look, not after the server's answer.
        RequestStop();
    }
}

std::uint32_t KeyChecker::Run() {
    com::Ptr<IKeyringClient> keyring = GetClient();
    if (!keyring) return static_cast<std::uint32_t>(E_FAIL);
    for (;;) {
        // Only a stop makes the wait return true. A timeout with no queued index falls through
        // with next empty, and that drops the server connection after kIdleDisconnectMs of quiet.
        if (WaitForStopOr(work_, std::chrono::milliseconds(kIdleDisconnectMs))) break;
        std::optional<int> next;
        {
            std::lock_guard g(lock_);
            if (!running_) break;
            if (!queue_.empty()) {
                next = queue_.front();
                queue_.pop_front();
            }
            // The event is reset only once the queue is empty, so remaining indexes keep it set
            // and the next wait returns at once.
            if (queue_.empty()) work_.reset();
        }
        if (!next) {
            agent_->Disconnect();
            continue;
        }
        keyring->SetKeyChecking(*next);
        check(*keyring, *next);
    }
    agent_->Disconnect();
    keyring->DetachClient(static_cast<IKeyChecker*>(this));
    return S_OK;
}

void KeyChecker::check(IKeyringClient& keyring, int index) {
    com::Ptr<IOpaqueKeyBlobEx> blob;
    if (FAILED(keyring.GetKey(index, blob.put())) || !blob) {
        keyring.SetKeyInvalid(index, ref(ZEM::String::load(ZEM::this_module(), ids::kUnreadableKeyBlob, true)).get(),
                              ref(ZEM::String::load(ZEM::this_module(), ids::kServerUnresolved, true)).get());
        return;
    }
    ZEM::String message, cookie;
    bool granted = false;
    // Any mode other than Sign or Check grants nothing, and the key ends up invalid with the text
    // "Unknown protocol".
    if (mode_ == static_cast<int>(CheckMode::Sign))
        granted = agent_->Sign(blob.get(), message, cookie);
    else if (mode_ == static_cast<int>(CheckMode::Check))
        granted = agent_->Check(blob.get(), message);
    else
        message = ZEM::String(kUnknownProtocol);
    const ZEM::String server = agent_->ServerDescription();
    ZEM::String reason = message;
    if (granted) {
        ZEM::String why;
        // A granted key can still be refused here; then the certificate check's text replaces the
        // server's message as the reason.
        if (CheckCertificate(blob.get(), why)) {
            keyring.SetKeyValid(index, ref(cookie).get(), ref(message).get(), ref(server).get());
            return;
        }
        reason = why;
    }
    // An empty reason goes to the keyring as null rather than as an empty string.
    keyring.SetKeyInvalid(index, reason.empty() ? nullptr : ref(reason).get(), ref(server).get());
}

}  // namespace Sigilant
