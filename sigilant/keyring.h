// Keyring: the in-memory list of the user's signing keys that the dialogs
// list and that background operations fill (KeyringLoader) and judge (the
// key checker that asks the authorization server, which attaches like the
// loader and reports through SetKeyChecking, SetKeyValid and SetKeyInvalid).
//
// Entries are only ever appended, in the order added; their check state and
// three texts change. Every change is broadcast to the subscribed receivers:
// KeyAdded and KeyUpdated carry the entry's index, KeyringError index -1 and
// a text, KeyringAbandoned nothing (the owner sends it before letting go).
//
// Threads and locks: any thread may call any operation. The entry list has
// one lock, the receiver list (with the attached clients) another; they are
// never held together. An update changes its entry under the entry lock,
// releases it, then broadcasts under the receiver lock, so a receiver may
// read the keyring from inside its receive. Messages are delivered
// synchronously on the thread that caused them: a receiver must hand them to
// its own thread and must not wait there for a thread that may be
// broadcasting (that thread waits for the receiver lock). After
// RemoveReceiver or DetachClient returns, the receiver is told nothing more.
//
// Results are HRESULTs; nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/messsys.h"
#include "framework/zem_string.h"
#include "platform/com/unknown.h"
#include "platform/sys/owned_mutex.h"
#include "sigilant/key_blob.h"

struct IKeyring : IUnknown {
    static constexpr IID iid = make_guid("B3E1A9C4-2F57-4D08-8E6A-71C5D2F09A13");
    using base = IUnknown;
};

struct IKeyringClient : IUnknown {
    static constexpr IID iid = make_guid("5D92C7E0-8A41-4B3F-9C16-E04F7B2A6D58");
    using base = IUnknown;
    virtual HRESULT AddKey(std::int32_t keyId, IOpaqueKeyBlobEx* blob) = 0;
    virtual HRESULT ReportError(IZEMString* text) = 0;
    virtual HRESULT GetKeyCount(int* count) = 0;
    virtual HRESULT GetKey(int index, IOpaqueKeyBlobEx** blob) = 0;
    // Null out-pointers are skipped; texts come back as new references.
    virtual HRESULT GetKeyState(int index, std::int32_t* state, IZEMString** cookie, IZEMString** reason,
                                IZEMString** serverDescription) = 0;
    // A null text argument leaves that text as it is.
    virtual HRESULT SetKeyValid(int index, IZEMString* cookie, IZEMString* reason, IZEMString* serverDescription) = 0;
    virtual HRESULT SetKeyInvalid(int index, IZEMString* reason, IZEMString* serverDescription) = 0;
    virtual HRESULT SetKeyChecking(int index) = 0;
    virtual HRESULT ResetKeyState(int index) = 0;
    virtual HRESULT AttachClient(IUnknown* client) = 0;
    virtual HRESULT DetachClient(IUnknown* client) = 0;
    virtual HRESULT RemoveReceiver(IUnknown* receiver) = 0;
};

namespace Sigilant {

enum KeyState : std::int32_t { kKeyUnchecked = 0, kKeyValid = 1, kKeyInvalid = 2, kKeyChecking = 3 };

struct KeyAdded : MessSys::Message {
    explicit KeyAdded(int i) : index(i) {}
    int index;
};
struct KeyUpdated : MessSys::Message {
    explicit KeyUpdated(int i) : index(i) {}
    int index;
};
struct KeyringError : MessSys::Message {
    explicit KeyringError(ZEM::String t) : text(std::move(t)) {}
    int index = -1;
    ZEM::String text;
};
struct KeyringAbandoned : MessSys::Message {};

class Keyring final : public com::Object<IKeyring, IKeyringClient> {
public:
    HRESULT AddKey(std::int32_t keyId, IOpaqueKeyBlobEx* blob) override;
    HRESULT ReportError(IZEMString* text) override;
    HRESULT GetKeyCount(int* count) override;
    HRESULT GetKey(int index, IOpaqueKeyBlobEx** blob) override;
    HRESULT GetKeyState(int index, std::int32_t* state, IZEMString** cookie, IZEMString** reason,
                        IZEMString** serverDescription) override;
    HRESULT SetKeyValid(int index, IZEMString* cookie, IZEMString* reason, IZEMString* serverDescription) override;
    HRESULT SetKeyInvalid(int index, IZEMString* reason, IZEMString* serverDescription) override;
    HRESULT SetKeyChecking(int index) override;
    HRESULT ResetKeyState(int index) override;
    HRESULT AttachClient(IUnknown* client) override;
    HRESULT DetachClient(IUnknown* client) override;
    HRESULT RemoveReceiver(IUnknown* receiver) override;

    // The key id of an entry (0 when out of range).
    std::int32_t KeyId(int index) const;

    // Subscribes a receiver without holding a reference (a dialog that
    // outlives its subscription); RemoveReceiver or remove ends it.
    void add(MessSys::MessageReceiver* receiver);
    void remove(MessSys::MessageReceiver* receiver);
    // Tells every receiver the keyring is going away; the owner calls it
    // before its last release, and background operations stop on it.
    void Abandon() { send(KeyringAbandoned{}); }

private:
    struct Entry {
        std::int32_t id;
        std::int32_t state = kKeyUnchecked;
        ZEM::String reason, cookie, serverDescription;
        com::Ptr<IOpaqueKeyBlobEx> blob;
    };
    struct Client {
        MessSys::MessageReceiver* receiver;
        com::Ptr<IUnknown> reference;
    };

    // Changes an entry under the entry lock, then broadcasts KeyUpdated.
    template <class Change>
    HRESULT update(int index, Change change);
    Entry* entry_locked(int index);
    void send(const MessSys::Message& message);

    mutable sys::OwnedMutex entryLock_;
    std::vector<Entry> entries_;

    // Recursive: a receiver told a message may subscribe or unsubscribe.
    std::recursive_mutex receiverLock_;
    std::vector<MessSys::MessageReceiver*> receivers_;
    std::vector<Client> clients_;
};

}  // namespace Sigilant
