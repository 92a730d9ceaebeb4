/*
 * Keeps the keyring's appended entries under one lock and its receivers and attached clients under
 * another, and turns each change into a broadcast message. AddKey and update change the entry list
 * inside their own scope and call send only after that lock is gone. This lets a receiver read
 * back through GetKey or GetKeyState from inside receive. AttachClient both subscribes a client
 * and holds a reference to it, and DetachClient undoes one such pair.
 */
#include "sigilant/keyring.h"

#include <algorithm>

namespace Sigilant {

// The caller must hold entryLock_ (asserted). A negative index, or one at or past the end (index 3
// of three entries), gives null.
Keyring::Entry* Keyring::entry_locked(int index) {
    entryLock_.assert_held();
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return nullptr;
    return &entries_[static_cast<std::size_t>(index)];
}

void Keyring::send(const MessSys::Message& message) {
    // Being recursive, the lock lets a receiver call add, remove, AttachClient or DetachClient
    // from inside receive on this thread; other threads wait until the whole broadcast ends.
    std::lock_guard g(receiverLock_);
    // A receiver may unsubscribe itself or another while being told: each
    // one registered when sending began is told unless it has gone since.
    const std::vector<MessSys::MessageReceiver*> snapshot = receivers_;
    for (MessSys::MessageReceiver* r : snapshot)
        if (std::find(receivers_.begin(), receivers_.end(), r) != receivers_.end()) r->receive(message);
}

HRESULT Keyring::AddKey(std::int32_t keyId, IOpaqueKeyBlobEx* blob) {
    int index;
    {
        std::lock_guard g(entryLock_);
        // The new entry starts unchecked with empty texts. Its index is taken before the lock is
        // released, so a concurrent AddKey cannot shift it.
        entries_.push_back(Entry{keyId, kKeyUnchecked, {}, {}, {}, com::Ptr<IOpaqueKeyBlobEx>(blob)});
        index = static_cast<int>(entries_.size()) - 1;
    }
    send(KeyAdded(index));
    return S_OK;
}

HRESULT Keyring::ReportError(IZEMString* text) {
    send(KeyringError(ZEM::String(text)));
    return S_OK;
}

HRESULT Keyring::GetKeyCount(int* count) {
    if (!count) return E_POINTER;
    std::lock_guard g(entryLock_);
    *count = static_cast<int>(entries_.size());
    return S_OK;
}

HRESULT Keyring::GetKey(int index, IOpaqueKeyBlobEx** blob) {
    if (!blob) return E_POINTER;
    *blob = nullptr;
    std::lock_guard g(entryLock_);
    Entry* e = entry_locked(index);
    if (!e) return E_FAIL;
    *blob = com::Ptr<IOpaqueKeyBlobEx>(e->blob).detach();
    return S_OK;
}

HRESULT Keyring::GetKeyState(int index, std::int32_t* state, IZEMString** cookie, IZEMString** reason,
                             IZEMString** serverDescription) {
    // Given texts are nulled first, so on E_FAIL they come back null; the state out-value is left
    // untouched.
    for (IZEMString** out : {cookie, reason, serverDescription})
        if (out) *out = nullptr;
    std::lock_guard g(entryLock_);
    Entry* e = entry_locked(index);
    if (!e) return E_FAIL;
    if (state) *state = e->state;
    if (cookie) *cookie = e->cookie.interface_ref();
    if (reason) *reason = e->reason.interface_ref();
    if (serverDescription) *serverDescription = e->serverDescription.interface_ref();
    return S_OK;
}

std::int32_t Keyring::KeyId(int index) const {
    std::lock_guard g(entryLock_);
    // This repeats entry_locked's range check because that helper is not const.
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return 0;
    return entries_[static_cast<std::size_t>(index)].id;
}

template <class Change>
HRESULT Keyring::update(int index, Change change) {
    {
        std::lock_guard g(entryLock_);
        Entry* e = entry_locked(index);
        if (!e) return E_FAIL;
        // On E_FAIL nothing is sent, so a failed update broadcasts no KeyUpdated.
        change(*e);
    }
    // Only after the entry lock is released: a receiver reads the entry.
    send(KeyUpdated(index));
    return S_OK;
}

namespace {
// A null argument leaves the text as it was. The new text is a copy made
// here, so a caller's string object is never shared with another thread.
void replace(ZEM::String& text, IZEMString* with) {
    if (with) text = ZEM::String(ZEM::String(with).view());
}
}  // namespace

HRESULT Keyring::SetKeyValid(int index, IZEMString* cookie, IZEMString* reason, IZEMString* serverDescription) {
    return update(index, [&](Entry& e) {
        // The state becomes valid even when all three texts are null and keep their old values.
        e.state = kKeyValid;
        replace(e.cookie, cookie);
        replace(e.reason, reason);
        replace(e.serverDescription, serverDescription);
    });
}

HRESULT Keyring::SetKeyInvalid(int index, IZEMString* reason, IZEMString* serverDescription) {
    return update(index, [&](Entry& e) {
        e.state = kKeyInvalid;
        replace(e.reason, reason);
        replace(e.serverDescription, serverDescription);
    });
}

HRESULT Keyring::SetKeyChecking(int index) {
    return update(index, [](Entry& e) { e.state = kKeyChecking; });
}

HRESULT Keyring::ResetKeyState(int index) {
    // Only the state changes: the cookie, reason and description keep their last values until a
    // new verdict replaces them.
    return update(index, [](Entry& e) { e.state = kKeyUnchecked; });
}

void Keyring::add(MessSys::MessageReceiver* receiver) {
    std::lock_guard g(receiverLock_);
    receivers_.push_back(receiver);
}

void Keyring::remove(MessSys::MessageReceiver* receiver) {
    std::lock_guard g(receiverLock_);
    std::erase(receivers_, receiver);
}

HRESULT Keyring::AttachClient(IUnknown* client) {
    // A client that is not a MessageReceiver is refused. One attached twice gets two subscriptions
    // and two held references.
    auto* receiver = dynamic_cast<MessSys::MessageReceiver*>(client);
    if (!receiver) return E_FAIL;
    std::lock_guard g(receiverLock_);
    receivers_.push_back(receiver);
    clients_.push_back(Client{receiver, com::Ptr<IUnknown>(client)});
    return S_OK;
}

HRESULT Keyring::DetachClient(IUnknown* client) {
    auto* receiver = dynamic_cast<MessSys::MessageReceiver*>(client);
    com::Ptr<IUnknown> dropped;  // released after the lock: it may be the client's last reference
    {
        std::lock_guard g(receiverLock_);
        // Matching is by receiver, so a null from a failed cast finds nothing and gives E_FAIL.
        auto it = std::find_if(clients_.begin(), clients_.end(),
                               [&](const Client& c) { return receiver && c.receiver == receiver; });
        if (it == clients_.end()) return E_FAIL;
        dropped = std::move(it->reference);
        clients_.erase(it);
        // One subscription per attachment: remove just one.
        auto r = std::find(receivers_.begin(), receivers_.end(), receiver);
        if (r != receivers_.end()) receivers_.erase(r);
    }
    return S_OK;
}

HRESULT Keyring::RemoveReceiver(IUnknown* receiver) {
    auto* r = dynamic_cast<MessSys::MessageReceiver*>(receiver);
    if (!r) return E_FAIL;
    // Unlike DetachClient, this erases every subscription of the receiver and leaves any reference
    // held in clients_.
    remove(r);
    return S_OK;
}

}  // namespace Sigilant
