// CryptSignDialog (dialog 114, "Signing ZRV Document"): signs an SSL3 hash
// with its context's private key while making sure that the key is protected
// by a password.
//
// The dialog cannot be closed by the person (OK, Cancel and closing are
// swallowed). While it signs, every other window of the thread is disabled
// (Hxf::ModalAssist, disabled again every 50 ms in case the provider's
// prompt enables them), and a watcher thread looks for the provider's
// password prompt (platform/crypto/password_prompt.h) among the thread's
// windows: it makes the dialog the owner of every unowned window that shows
// up, and has the prompt relabelled with this suite's texts (led by "Wrong
// password." when the provider asks again after a wrong password), the
// remember box unchecked and hidden, and for a key without password OK
// disabled and a warning instead of the field. A key that never shows the prompt (installed
// without password protection) gives the insufficient-security message and
// no signature.
//
// Threads: call on the user-interface thread, the one the provider shows
// its prompt on. The watcher only reads windows; every change it wants is
// posted to the dialog and made on the user-interface thread, which runs
// the prompt's modal loop meanwhile.
//
// Throws ZEM::XZEM "Redecorator failed to operate." (0xA0048210) when the
// watcher thread cannot start; nothing else but std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/crypto/hash.h"

namespace Sigilant {

inline constexpr unsigned kWatchIntervalMs = 50;

// True with a non-empty signature (CryptoAPI's byte order); false with an
// empty one when signing failed, the prompt was cancelled or the key is not
// password protected. Shown over the host's main window.
bool CryptSignDialog(wincrypt::HCRYPTHASH ssl3Hash, std::vector<std::uint8_t>& signature);

}  // namespace Sigilant
