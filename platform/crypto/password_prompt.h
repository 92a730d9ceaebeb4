// The provider's password prompt: the window a password-protected private
// key brings up when it is opened, on the calling thread.
//
// A modal dialog of class "#32770" without an owner (whoever wants it in
// front of a window of theirs makes that window its owner), with
//   1024  Static   what is asked and for which certificate
//   1035  Edit     read-only: the label of the password field
//   1020  Edit     the password (ES_PASSWORD); hidden when the key has no
//                  password of its own and only consent is asked
//   1030  Button   check box "Remember password": ticked, the unlocked key
//                  may stay cached as the machine's policy allows
//   1, 2           OK and Cancel
// It runs its own message loop; the installed driver (platform/ui) plays the
// person in front of it.
#pragma once

#include <string>

#include "platform/crypto/keystore.h"

namespace wincrypt {

constexpr int kPromptTextId = 1024;
constexpr int kPromptLabelId = 1035;
constexpr int kPromptPasswordId = 1020;
constexpr int kPromptRememberId = 1030;

// How the prompt's text (kPromptTextId) begins when the previous password
// did not open the key, so that whoever relabels the prompt can tell a retry.
inline constexpr char16_t kWrongPasswordNotice[] = u"The password you typed does not open the key. Type it again.";

// At most this many characters of a typed password are taken.
constexpr std::size_t kMaxPromptPassword = 1024;

// Shows the prompt for `request`; true with the typed password (empty when
// none was asked) when the person pressed OK, false when they cancelled or
// the window could not be made. Sets request.remember from the check box.
bool show_password_prompt(PasswordRequest& request, std::u16string& password);

}  // namespace wincrypt
