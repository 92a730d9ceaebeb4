// CheckedKeyring: the keyring of a dialog that lists the user's keys (the
// sign-document and key-management dialogs). A KeyringLoader fills it from
// the "My" store and a KeyChecker in check mode asks the authorization server
// about each key; their news are posted to the dialog's window as the
// dialog's two messages (WPARAM the key's index, LPARAM the keyring's
// generation), so that the list is touched only on the user-interface thread
// and a late message of a dropped keyring is recognised and ignored.
//
// Threads: Start, Drop, Current and Busy on the user-interface thread;
// receive on the loader's and checker's threads (it only posts).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "framework/messsys.h"
#include "framework/network.h"
#include "platform/ui/window.h"
#include "sigilant/keyring.h"

namespace Sigilant {

class KeyringLoader;
class KeyChecker;

class CheckedKeyring final : private MessSys::MessageReceiver {
public:
    CheckedKeyring(ui::UINT addedMessage, ui::UINT updatedMessage);
    ~CheckedKeyring() override;
    CheckedKeyring(const CheckedKeyring&) = delete;
    CheckedKeyring& operator=(const CheckedKeyring&) = delete;

    // Drops the keyring there was, then loads and checks anew, telling
    // `window`; `name` and `file` go into every key container (the server is
    // asked about them); `server` as KeyChecker::Create takes it.
    void Start(ui::HWND window, std::u16string name, std::u16string file,
               const std::optional<Network::ServerLocation>& server);
    // Unsubscribes (nothing is posted once it returns), abandons the keyring
    // and has the loader and the checker stop.
    void Drop();
    // The keyring a posted message of `generation` is about; null when that
    // keyring was dropped.
    Keyring* Current(ui::LPARAM generation) const;
    // The running keyring, or null.
    Keyring* get() const { return keyring_.get(); }
    // Keys still coming, or some not yet judged.
    bool Busy() const;

private:
    void receive(const MessSys::Message& message) override;

    const ui::UINT addedMessage_, updatedMessage_;
    com::Ptr<Keyring> keyring_;
    com::Ptr<KeyringLoader> loader_;
    com::Ptr<KeyChecker> checker_;
    // Read by receive on the keyring's threads.
    std::atomic<ui::HWND> window_{nullptr};
    std::atomic<int> generation_{0};
};

}  // namespace Sigilant
