// The provider's protection prompt: the window a private key brings up when
// it is imported with CRYPT_USER_PROTECTED (a PFX import that lets the
// person choose), asking how the key is to be kept (keystore.h).
//
// A modal dialog of class "#32770" without an owner (whoever wants it in
// front of a window of theirs makes that window its owner), caption
// "Private Key Protection", with
//   1024  Static    what is asked, and for which certificate
//   1040  ComboBox  drop-down list "Security level:" High, Medium, Low;
//                   High at first, the level signing asks for
//   1020  Edit      the key's new password (ES_PASSWORD)
//   1021  Edit      the same again (ES_PASSWORD)
//   1, 2  OK and Cancel
// The two password fields are enabled for High only. OK for High with an
// empty password, two that differ, or one the key-password rule refuses
// (key_password_refusal, keystore.h) is refused in a box (kProtectionCaption,
// with kNoKeyPasswordText, kKeyPasswordsDifferText or kShortKeyPasswordText)
// and the prompt stays.
// It runs its own message loop; the installed driver (platform/ui) plays the
// person in front of it. Nothing throws but std::bad_alloc.
#pragma once

#include <string>

#include "platform/crypto/keystore.h"

namespace wincrypt {

constexpr int kProtectionLevelId = 1040;
constexpr int kProtectionConfirmId = 1021;
inline constexpr const char16_t* kProtectionCaption = u"Private Key Protection";
inline constexpr const char16_t* kKeyPasswordsDifferText =
    u"The two passwords differ. Type the same password in both fields.";

// Shows the prompt for the certificate whose key is imported; true with the
// level and (for High) the password when the person pressed OK, false when
// they cancelled or the window could not be made.
bool show_protection_prompt(PCCERT_CONTEXT certificate, KeyProtection* protection, std::u16string* password);

}  // namespace wincrypt
