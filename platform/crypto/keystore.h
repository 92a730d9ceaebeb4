// Private keys of the current user's "My" certificates, kept at rest and
// handed to signing as CryptAcquireCertificatePrivateKey does.
//
// A key lives beside its certificate in <user folder>/certificates/My as
// "<sha1>.key", an encrypted PKCS #8 PEM file (PBES2: AES-256-CBC, key from
// PBKDF2-HMAC-SHA256 with 600000 iterations and a random salt; `openssl pkey`
// reads it), and "<sha1>.protection", one line "high", "medium" or "low".
// Both files are 0600 in the 0700 folder. Protection:
//   High    encrypted with the key's own password, asked through the
//           password prompt whenever the key is opened;
//   Medium  encrypted with the user's key secret, 32 random bytes in
//           <user folder>/key-secret (0600, made on first need); the prompt
//           is shown without a password field, for consent only;
//   Low     encrypted with the user's key secret, opened without a prompt.
// The prompt is the provider's window (password_prompt.h) unless the process
// set another (set_password_prompt).
// A key file, protection file or secret that group or others may read is
// refused with a line on standard error saying so, since the key may already
// have leaked and must not be used as if it were private.
//
// An opened key stays cached for later acquisitions as far as the machine's
// private-key cache policy allows (key_cache.h); one the person asked to
// remember (PasswordRequest::remember) stays past the policy's purge
// interval, never beyond its number of keys. A cached key is used without a
// prompt, whatever its protection.
//
// A key may also be kept in memory with a certificate of a store
// (keep_private_key), as PFX import does in its memory store before the
// certificate is saved; such a key is used, without a prompt, for contexts
// of that store only, before any file, and goes with the store. So once an
// import's store is closed, the saved key asks as its protection says.
//
// Calls return BOOL with the reason of a FALSE in sys::GetLastError (and the
// errors of hash.h and store.h):
//   CRYPT_E_NO_KEY_PROPERTY  the certificate has no private key here
//   NTE_BAD_KEYSET           a key, protection or secret file that is damaged
//                            or readable by others
//   ERROR_INVALID_PASSWORD   the prompt's password does not open the key
//   ERROR_CANCELLED          the prompt was cancelled
//   NTE_SILENT_CONTEXT       a prompt is needed but CRYPT_ACQUIRE_SILENT_FLAG
//                            was given
//   NTE_BAD_KEY              an empty key, or one that is not the
//                            certificate's
// Nothing throws but std::bad_alloc. The prompt is called on the calling
// thread; the calls may be used from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/crypto/cert.h"

namespace wincrypt {

constexpr HRESULT NTE_BAD_KEYSET = hr_from(0x80090016);
constexpr HRESULT NTE_SILENT_CONTEXT = hr_from(0x80090022);
constexpr HRESULT CRYPT_E_NO_KEY_PROPERTY = hr_from(0x8009200B);
constexpr DWORD ERROR_INVALID_PASSWORD = 86;

constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
constexpr DWORD CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x00000002;
constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;

enum class KeyProtection { Low, Medium, High };
// "low", "medium" and "high"; and back (false for any other word).
const char* protection_name(KeyProtection protection);
bool protection_from_name(std::string_view name, KeyProtection* protection);

// What the password prompt is asked for.
struct PasswordRequest {
    PCCERT_CONTEXT certificate;
    bool password_needed;  // false for a Medium key: the prompt only asks consent
    bool wrong_password;   // the previous password did not open the key
    // The prompt sets it when the person asked for the unlocked key to be
    // remembered (kept past the policy's purge interval).
    bool remember = false;
};
// Returns true with the password (ignored for Medium) when the user accepts,
// false when they cancel.
using PasswordPrompt = std::function<bool(PasswordRequest& request, std::u16string& password)>;

// The process's password prompt, replacing the previous one; an empty
// function brings back the provider's window.
void set_password_prompt(PasswordPrompt prompt);

// How many passwords the prompt may offer for one acquisition before it
// fails with ERROR_INVALID_PASSWORD.
constexpr int kMaxPasswordTries = 3;

// The rule for a High key's own password, for every place that sets one: a
// copied key file can be tried offline at leisure, so a short password is
// found whatever its key derivation costs.
constexpr std::size_t kMinKeyPasswordLength = 8;  // characters
inline constexpr const char16_t* kNoKeyPasswordText = u"High protection needs a password for the key.";
inline constexpr const char16_t* kShortKeyPasswordText = u"A key's password must have at least 8 characters.";
// Why `password` may not protect a High key (kNoKeyPasswordText or
// kShortKeyPasswordText); null when it may.
const char16_t* key_password_refusal(std::u16string_view password);

// Keeps `key` (private) with the certificate in the store the context came
// from, for as long as that store lives. ERROR_INVALID_PARAMETER for a
// context of no store; NTE_BAD_KEY when the key is empty, has no private half
// or does not match the certificate's public key.
BOOL keep_private_key(PCCERT_CONTEXT certificate, const RsaKey& key);
// The key kept in memory with the certificate in its context's store;
// CRYPT_E_NO_KEY_PROPERTY when none is.
BOOL get_kept_private_key(PCCERT_CONTEXT certificate, RsaKey* key);

// Writes the key files of the certificate (which the caller adds to "My")
// with the given protection; password is the key's own for High (one that
// key_password_refusal accepts, else ERROR_INVALID_PASSWORD) and ignored for
// Medium and Low. Existing files of the
// certificate are replaced.
BOOL save_private_key(PCCERT_CONTEXT certificate, const RsaKey& key, KeyProtection protection,
                      const char16_t* password);

// The protection of the certificate's saved key; CRYPT_E_NO_KEY_PROPERTY when
// none is saved.
BOOL get_key_protection(PCCERT_CONTEXT certificate, KeyProtection* protection);

// Removes the certificate's key files (none there is not an error).
BOOL delete_private_key(PCCERT_CONTEXT certificate);

// A provider context holding the certificate's private key under
// AT_KEYEXCHANGE, for CryptCreateHash and CryptSignHashW. The key comes from
// memory (keep_private_key), the cache, or its files. The files are read and
// checked here; a Low key is opened here, a Medium or High key only when the
// context first signs (CryptSignHashW), which is when the prompt shows, on
// the signing thread, and when the prompt's errors (ERROR_CANCELLED,
// ERROR_INVALID_PASSWORD, a key that does not belong) are reported. flags:
// CRYPT_ACQUIRE_CACHE_FLAG, CRYPT_ACQUIRE_USE_PROV_INFO_FLAG and
// CRYPT_ACQUIRE_COMPARE_KEY_FLAG are accepted (every context is fresh, and the
// key is always compared); CRYPT_ACQUIRE_SILENT_FLAG fails where a prompt
// would be needed (a cached key needs none). The cache policy is read from
// the registry at every call. reserved must be null. *callerFree is set TRUE: the caller
// releases the context with CryptReleaseContext.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* reserved, HCRYPTPROV* prov,
                                       DWORD* keySpec, BOOL* callerFree);

}  // namespace wincrypt
