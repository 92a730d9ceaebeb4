// Map: errors and small file helpers; the user's key secret; kept keys and
// the prompt; writing, reading and deleting key files; acquiring.
#include "platform/crypto/keystore.h"
#include "platform/crypto/failure.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/crypto/cert_internal.h"
#include "platform/crypto/key_cache.h"
#include "platform/crypto/password_prompt.h"
#include "platform/crypto/store.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;

namespace wincrypt {
namespace {

// Key and protection files are a few KiB; anything larger is not ours.
constexpr std::size_t kMaxKeyFileSize = 64 * 1024;
constexpr std::size_t kSecretSize = 32;
// PBKDF2-HMAC-SHA256 at the count OWASP advises for it (2023), about a fifth
// of a second here. Not scrypt: OpenSSL 3.0's PKCS8_set0_pbe crashes on
// scrypt parameters.
constexpr int kPbkdf2Iterations = 600000;
constexpr const char* kKeySuffix = ".key";
constexpr const char* kProtectionSuffix = ".protection";

using detail::fail;
using detail::fail_errno;
using detail::fail_openssl;

void say(const std::string& text) { sys::write_stderr(sys::utf8_to_utf16("Private keys: " + text + "\n")); }

// Wipes a secret before its memory is given back.
struct Secret {
    std::string text;
    ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

fs::path my_folder() { return sys::user_data_folder() / "certificates" / "My"; }
fs::path secret_path() { return sys::user_data_folder() / "key-secret"; }

std::string sha1_hex(PCCERT_CONTEXT certificate) {
    const auto& sha1 = detail::context_of(certificate)->cert->sha1;
    return detail::hex_of(sha1.data(), sha1.size());
}

enum class Read { Ok, Missing, Refused };

// The bytes of a private file: a regular file of at most `limit` bytes that
// only its owner may read. A file others may read is refused and reported.
Read read_private(const fs::path& path, std::size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Read::Missing;
        say("cannot open " + path.string() + ": " + std::strerror(errno));
        return Read::Refused;
    }
    struct stat st {};
    Read result = Read::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say(path.string() + " is not a regular file; refusing it");
        result = Read::Refused;
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        say(path.string() + " may be read by group or others (mode " + mode +
            "); refusing to use it. The key may have leaked: remove the certificate and import it again.");
        result = Read::Refused;
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        say(path.string() + " is larger than a key file may be; refusing it");
        result = Read::Refused;
    } else {
        out.assign(limit + 1, '\0');
        std::size_t have = 0;
        while (have < out.size()) {
            const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) result = Read::Refused;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        out.resize(have);
        if (have > limit) result = Read::Refused;
    }
    ::close(fd);
    return result;
}

// Writes `data` to `path` through an 0600 temporary file renamed into place.
BOOL write_private(const fs::path& path, const std::string& data) {
    return detail::write_private_file(path.string(), data.data(), data.size());
}

// ---- The user's key secret -------------------------------------------------

// The Medium passphrase: the user's secret in hex, made on first need when
// `create`. Creation is exclusive, so two processes racing agree on one.
BOOL user_secret(bool create, Secret& out) {
    std::string bytes;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Read read = read_private(secret_path(), kSecretSize, bytes);
        if (read == Read::Refused) return fail(NTE_BAD_KEYSET);
        if (read == Read::Ok) {
            if (bytes.size() != kSecretSize) {
                OPENSSL_cleanse(bytes.data(), bytes.size());
                say(secret_path().string() + " is not a key secret; refusing it");
                return fail(NTE_BAD_KEYSET);
            }
            out.text = detail::hex_of(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return 1;
        }
        // Without a secret no Medium key can be opened.
        if (!create) return fail(NTE_BAD_KEYSET);
        std::error_code ec;
        fs::create_directories(sys::user_data_folder(), ec);
        if (ec) return fail(sys::win32_from_errno(ec.value()));
        BYTE fresh[kSecretSize];
        if (RAND_priv_bytes(fresh, sizeof fresh) != 1) return fail_openssl(NTE_FAIL);
        std::string temp = (sys::user_data_folder() / ".key-secret.XXXXXX").string();
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) return fail_errno();
        const bool ok = ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(fd) == 0;
        OPENSSL_cleanse(fresh, sizeof fresh);
        ::close(fd);
        // link() fails when another process made the secret first; its
        // secret is then read on the next turn.
        const bool linked = ok && ::link(temp.c_str(), secret_path().c_str()) == 0;
        const int error = errno;
        ::unlink(temp.c_str());
        if (!ok || (!linked && error != EEXIST)) {
            errno = ok ? error : EIO;
            return fail_errno();
        }
    }
    return fail(NTE_BAD_KEYSET);
}

// ---- Kept keys and the prompt -------------------------------------------

struct Process {
    std::mutex mutex;
    PasswordPrompt prompt;
};

Process& process() {
    static Process* p = new Process;  // never destroyed: used until the process ends
    return *p;
}

bool matches(PCCERT_CONTEXT certificate, const RsaKey& key) {
    const bool ok = key && key.has_private() &&
                    X509_check_private_key(detail::context_of(certificate)->cert->x509, key.get()) == 1;
    ERR_clear_error();
    return ok;
}

// ---- Key files --------------------------------------------------------------

std::string protection_text(KeyProtection protection) { return std::string(protection_name(protection)) + "\n"; }

BOOL encrypt_pem(const RsaKey& key, const std::string& passphrase, std::string& pem) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
    if (p8 == nullptr) return fail_openssl(NTE_BAD_KEY);
    X509_ALGOR* pbe = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kPbkdf2Iterations, nullptr, 0, nullptr, NID_hmacWithSHA256);
    X509_SIG* sig = pbe == nullptr ? nullptr
                                   : PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()), p8, pbe);
    if (sig == nullptr) X509_ALGOR_free(pbe);  // PKCS8_set0_pbe takes it only on success
    PKCS8_PRIV_KEY_INFO_free(p8);              // the encrypted copy is all that is kept
    if (sig == nullptr) return fail_openssl(NTE_FAIL);
    BIO* bio = BIO_new(BIO_s_mem());
    const bool ok = bio != nullptr && PEM_write_bio_PKCS8(bio, sig) == 1;
    X509_SIG_free(sig);
    if (ok) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<std::size_t>(length));
    }
    BIO_free(bio);
    return ok ? 1 : fail_openssl(NTE_FAIL);
}

// The key in `pem` opened with `passphrase`: NTE_BAD_KEYSET when the file is
// not an encrypted key, ERROR_INVALID_PASSWORD when the passphrase is wrong.
BOOL decrypt_pem(const std::string& pem, const std::string& passphrase, RsaKey& key) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_SIG* sig = bio == nullptr ? nullptr : PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (sig == nullptr) return fail_openssl(NTE_BAD_KEYSET);
    PKCS8_PRIV_KEY_INFO* p8 = PKCS8_decrypt(sig, passphrase.data(), static_cast<int>(passphrase.size()));
    X509_SIG_free(sig);
    if (p8 == nullptr) return fail_openssl(ERROR_INVALID_PASSWORD);
    key = RsaKey::adopt(EVP_PKCS82PKEY(p8));
    PKCS8_PRIV_KEY_INFO_free(p8);
    ERR_clear_error();
    return key ? 1 : fail(NTE_BAD_KEYSET);
}

// The protection recorded for the certificate's key; Missing when there is
// no key file.
Read read_protection(const std::string& sha1, KeyProtection& protection) {
    std::string text;
    const Read key_file = ::access((my_folder() / (sha1 + kKeySuffix)).c_str(), F_OK) == 0 ? Read::Ok : Read::Missing;
    if (key_file == Read::Missing) return Read::Missing;
    const Read read = read_private(my_folder() / (sha1 + kProtectionSuffix), 16, text);
    if (read != Read::Ok) {
        if (read == Read::Missing) say("the key of " + sha1 + " has no protection file; refusing it");
        return Read::Refused;
    }
    if (text.empty() || text.back() != '\n' || !protection_from_name(std::string_view(text).substr(0, text.size() - 1),
                                                                      &protection)) {
        say("the protection file of " + sha1 + " is damaged; refusing the key");
        return Read::Refused;
    }
    return Read::Ok;
}

BOOL provider_for(const RsaKey& key, HCRYPTPROV* prov, DWORD* keySpec, BOOL* callerFree) {
    if (!acquire_key_context(key, AT_KEYEXCHANGE, prov)) return 0;
    if (keySpec != nullptr) *keySpec = AT_KEYEXCHANGE;
    if (callerFree != nullptr) *callerFree = 1;
    return 1;
}

// Opens the key in `pem` as its protection asks: through the prompt for
// Medium and High, with the user's secret for Medium and Low, checked against
// the certificate, and cached as the policy allows (past its purge interval
// when the person asked to remember it).
BOOL open_key(PCCERT_CONTEXT certificate, const std::string& sha1, const std::string& pem, KeyProtection protection,
              const PasswordPrompt& prompt, RsaKey& key) {
    bool remember = false;
    if (protection != KeyProtection::High) {
        // Medium asks consent: the prompt without its password field.
        if (protection == KeyProtection::Medium) {
            PasswordRequest request{certificate, false, false};
            std::u16string ignored;
            if (!prompt(request, ignored)) return fail(ERROR_CANCELLED);
            remember = request.remember;
        }
        Secret passphrase;
        if (!user_secret(false, passphrase)) return 0;
        // A wrong secret means the secret file was replaced: the key is lost.
        if (!decrypt_pem(pem, passphrase.text, key)) return fail(NTE_BAD_KEYSET);
    } else {
        bool opened = false;
        for (int attempt = 0; attempt < kMaxPasswordTries && !opened; ++attempt) {
            std::u16string typed;
            PasswordRequest request{certificate, true, attempt > 0};
            const bool accepted = prompt(request, typed);
            remember = request.remember;
            Secret passphrase{sys::utf16_to_utf8(typed)};
            std::fill(typed.begin(), typed.end(), u'\0');
            if (!accepted) return fail(ERROR_CANCELLED);
            if (decrypt_pem(pem, passphrase.text, key)) {
                opened = true;
            } else if (sys::GetLastError() != ERROR_INVALID_PASSWORD) {
                return 0;
            }
        }
        if (!opened) return fail(ERROR_INVALID_PASSWORD);
    }
    if (!matches(certificate, key)) {
        say("the key file of " + sha1 + " does not belong to its certificate; refusing it");
        return fail(NTE_BAD_KEYSET);
    }
    process_key_cache().put(sha1, pem, key, read_key_cache_policy(), remember);
    return 1;
}

}  // namespace

const char* protection_name(KeyProtection protection) {
    switch (protection) {
        case KeyProtection::High: return "high";
        case KeyProtection::Medium: return "medium";
        case KeyProtection::Low: break;
    }
    return "low";
}

bool protection_from_name(std::string_view name, KeyProtection* protection) {
    for (KeyProtection p : {KeyProtection::Low, KeyProtection::Medium, KeyProtection::High})
        if (name == protection_name(p)) {
            *protection = p;
            return true;
        }
    return false;
}

const char16_t* key_password_refusal(std::u16string_view password) {
    if (password.empty()) return kNoKeyPasswordText;
    std::size_t characters = 0;
    for (char16_t unit : password)
        if (unit < 0xDC00 || unit > 0xDFFF) ++characters;  // a surrogate pair is one character
    return characters < kMinKeyPasswordLength ? kShortKeyPasswordText : nullptr;
}

void set_password_prompt(PasswordPrompt prompt) {
    std::lock_guard lock(process().mutex);
    process().prompt = std::move(prompt);
}

BOOL keep_private_key(PCCERT_CONTEXT certificate, const RsaKey& key) {
    if (certificate == nullptr || !detail::context_of(certificate)->store) return fail(ERROR_INVALID_PARAMETER);
    if (!matches(certificate, key)) return fail(NTE_BAD_KEY);
    detail::keep_store_key(*detail::context_of(certificate)->store, sha1_hex(certificate), key);
    return 1;
}

BOOL get_kept_private_key(PCCERT_CONTEXT certificate, RsaKey* key) {
    if (certificate == nullptr || key == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const auto& store = detail::context_of(certificate)->store;
    RsaKey kept = store ? detail::store_key(*store, sha1_hex(certificate)) : RsaKey();
    if (!kept) return fail(CRYPT_E_NO_KEY_PROPERTY);
    *key = std::move(kept);
    return 1;
}

BOOL save_private_key(PCCERT_CONTEXT certificate, const RsaKey& key, KeyProtection protection,
                      const char16_t* password) {
    if (certificate == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!matches(certificate, key)) return fail(NTE_BAD_KEY);
    Secret passphrase;
    if (protection == KeyProtection::High) {
        if (password == nullptr || key_password_refusal(password) != nullptr) return fail(ERROR_INVALID_PASSWORD);
        passphrase.text = sys::utf16_to_utf8(password);
    } else if (!user_secret(true, passphrase)) {
        return 0;
    }
    // Opening "My" makes its folder (0700) when it is not there yet.
    const HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
    if (my == 0) return 0;
    CertCloseStore(my, 0);
    std::string pem;
    if (!encrypt_pem(key, passphrase.text, pem)) return 0;
    const std::string sha1 = sha1_hex(certificate);
    process_key_cache().erase(sha1);
    // The protection first: a key file is never there without it.
    return write_private(my_folder() / (sha1 + kProtectionSuffix), protection_text(protection)) &&
           write_private(my_folder() / (sha1 + kKeySuffix), pem);
}

BOOL get_key_protection(PCCERT_CONTEXT certificate, KeyProtection* protection) {
    if (certificate == nullptr || protection == nullptr) return fail(ERROR_INVALID_PARAMETER);
    switch (read_protection(sha1_hex(certificate), *protection)) {
        case Read::Ok: return 1;
        case Read::Missing: return fail(CRYPT_E_NO_KEY_PROPERTY);
        case Read::Refused: break;
    }
    return fail(NTE_BAD_KEYSET);
}

BOOL delete_private_key(PCCERT_CONTEXT certificate) {
    if (certificate == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const std::string sha1 = sha1_hex(certificate);
    if (const auto& store = detail::context_of(certificate)->store) detail::drop_store_key(*store, sha1);
    process_key_cache().erase(sha1);
    // The key first: a protection file without a key is no key.
    for (const char* suffix : {kKeySuffix, kProtectionSuffix})
        if (::unlink((my_folder() / (sha1 + suffix)).c_str()) != 0 && errno != ENOENT) return fail_errno();
    return 1;
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* reserved, HCRYPTPROV* prov,
                                       DWORD* keySpec, BOOL* callerFree) {
    if (prov != nullptr) *prov = 0;
    if (certificate == nullptr || prov == nullptr || reserved != nullptr) return fail(ERROR_INVALID_PARAMETER);
    constexpr DWORD kKnown = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG |
                             CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG;
    if ((flags & ~kKnown) != 0) return fail(NTE_BAD_FLAGS);
    const std::string sha1 = sha1_hex(certificate);
    RsaKey kept;
    if (get_kept_private_key(certificate, &kept)) return provider_for(kept, prov, keySpec, callerFree);
    PasswordPrompt prompt;
    {
        std::lock_guard lock(process().mutex);
        prompt = process().prompt;  // a copy: it runs without the lock, maybe for minutes
    }
    if (!prompt) prompt = show_password_prompt;
    KeyProtection protection{};
    switch (read_protection(sha1, protection)) {
        case Read::Ok: break;
        case Read::Missing: return fail(CRYPT_E_NO_KEY_PROPERTY);
        case Read::Refused: return fail(NTE_BAD_KEYSET);
    }
    std::string pem;
    const Read read = read_private(my_folder() / (sha1 + kKeySuffix), kMaxKeyFileSize, pem);
    if (read == Read::Missing) return fail(CRYPT_E_NO_KEY_PROPERTY);
    if (read == Read::Refused) return fail(NTE_BAD_KEYSET);
    // The files are read (and their permissions checked) even for a cached
    // key, so a key removed or exposed since it was unlocked is not used.
    if (std::optional<RsaKey> cached = process_key_cache().find(sha1, pem, read_key_cache_policy()))
        return provider_for(*cached, prov, keySpec, callerFree);
    if (protection == KeyProtection::Low) {
        RsaKey key;
        if (!open_key(certificate, sha1, pem, protection, prompt, key)) return 0;
        return provider_for(key, prov, keySpec, callerFree);
    }
    if ((flags & CRYPT_ACQUIRE_SILENT_FLAG) != 0) return fail(NTE_SILENT_CONTEXT);
    // The prompt comes when the key signs, as the provider's does, so that it
    // appears while the signing dialog is up.
    std::shared_ptr<const CERT_CONTEXT> held(CertDuplicateCertificateContext(certificate), CertFreeCertificateContext);
    const RsaKey public_key = RsaKey::adopt(X509_get_pubkey(detail::context_of(certificate)->cert->x509));
    KeyUnlock unlock = [held, sha1, pem, protection, prompt](RsaKey& key) {
        return open_key(held.get(), sha1, pem, protection, prompt, key);
    };
    if (!acquire_deferred_key_context(public_key, std::move(unlock), AT_KEYEXCHANGE, prov)) return 0;
    if (keySpec != nullptr) *keySpec = AT_KEYEXCHANGE;
    if (callerFree != nullptr) *callerFree = 1;
    return 1;
}

}  // namespace wincrypt
