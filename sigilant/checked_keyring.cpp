/*
 * Ties one keyring to a dialog window. Start builds a fresh keyring with a loader that fills it
 * and a checker that checks its keys. receive turns the keyring's key-added and key-updated
 * messages into posted window messages. Each posted message carries a generation number in its
 * LPARAM, and Current hands out the keyring only for the latest generation, so messages left from
 * a dropped keyring find nothing.
 */
#include "sigilant/checked_keyring.h"

#include "platform/ui/message.h"
#include "sigilant/key_checker.h"
#include "sigilant/keyring_loader.h"

namespace Sigilant {

CheckedKeyring::CheckedKeyring(ui::UINT addedMessage, ui::UINT updatedMessage)
    : addedMessage_(addedMessage), updatedMessage_(updatedMessage) {}

CheckedKeyring::~CheckedKeyring() { Drop(); }

void CheckedKeyring::receive(const MessSys::Message& message) {
    // Runs on the keyring's threads, so the window and generation are read atomically. A null
    // window after Drop stops all posting.
    const ui::HWND window = window_.load();
    if (!window) return;
    const auto generation = static_cast<ui::LPARAM>(generation_.load());
    if (const auto* added = dynamic_cast<const KeyAdded*>(&message))
        ui::PostMessageW(window, addedMessage_, static_cast<ui::WPARAM>(added->index), generation);
    else if (const auto* updated = dynamic_cast<const KeyUpdated*>(&message))
        ui::PostMessageW(window, updatedMessage_, static_cast<ui::WPARAM>(updated->index), generation);
}

void CheckedKeyring::Start(ui::HWND window, std::u16string name, std::u16string file,
                           const std::optional<Network::ServerLocation>& server) {
    Drop();
    keyring_ = com::make<Keyring>();
    // Bumped before the new subscription, so messages still queued for the old keyring no longer
    // match Current.
    generation_.fetch_add(1);
    window_.store(window);
    keyring_->add(this);
    loader_ = com::make<KeyringLoader>(keyring_.get(), std::move(name), std::move(file));
    // The checker first, so that it hears of every key the loader adds.
    checker_ = KeyChecker::Create(keyring_.get(), static_cast<int>(CheckMode::Check), server);
    loader_->Start();
}

void CheckedKeyring::Drop() {
    // Cleared first, so receive posts nothing more even before the unsubscription below.
    window_.store(nullptr);
    if (!keyring_) return;
    // Unsubscribed first: once remove returns, no thread tells the dialog anything.
    keyring_->remove(this);
    keyring_->Abandon();
    // Both stop at their next look; nothing of them outlives the keyring's use here.
    if (loader_) loader_->Stop();
    if (checker_) checker_->Stop();
    keyring_.reset();
    loader_.reset();
    checker_.reset();
}

Keyring* CheckedKeyring::Current(ui::LPARAM generation) const {
    return keyring_ && generation == generation_.load() ? keyring_.get() : nullptr;
}

// Busy while the loader runs or while any key is in a state other than valid or invalid.
bool CheckedKeyring::Busy() const {
    if (!keyring_) return false;
    if (loader_ && !loader_->IsFinished()) return true;
    int count = 0;
    keyring_->GetKeyCount(&count);
    for (int i = 0; i < count; ++i) {
        std::int32_t state = kKeyUnchecked;
        keyring_->GetKeyState(i, &state, nullptr, nullptr, nullptr);
        if (state != kKeyValid && state != kKeyInvalid) return true;
    }
    return false;
}

}  // namespace Sigilant
