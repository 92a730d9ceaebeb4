// zrv-keys: the current user's certificate stores at a terminal. Lists them,
// imports a PFX with its private key into "My" (extra certificates into
// "CA"), trusts a root, adds an intermediate, shows and removes certificates.
// Exit 0 on success, 1 on failure, 2 on a usage error; every error goes to
// standard error with its reason.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/keystore.h"
#include "platform/crypto/pfx.h"
#include "platform/crypto/store.h"
#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/folders.h"

using namespace wincrypt;

namespace {

// Printed for --help. Usage errors only point to it.
constexpr const char* kUsage =
    "Usage: zrv-keys COMMAND [ARGUMENTS]\n"
    "The current user's certificate stores (My, CA, Root).\n"
    "\n"
    "  list                       every certificate with its store, SHA-1, subject and key\n"
    "  show SHA1                  one certificate in detail\n"
    "  import FILE.p12 [--protection high|medium|low] [--password-file FILE]\n"
    "                 [--key-password-file FILE]\n"
    "                             a PFX's certificate and private key into My, its other\n"
    "                             certificates into CA. high (the default, needed to sign)\n"
    "                             encrypts the key with a password of its own, asked when\n"
    "                             signing; medium with a secret of this user's, asking\n"
    "                             consent when signing; low with that secret, asking\n"
    "                             nothing (a key that signs unattended). Passwords\n"
    "                             are read from the terminal without echo unless given in\n"
    "                             files (first line).\n"
    "  trust CA.pem               self-signed root certificates into Root\n"
    "  add-ca FILE.pem            intermediate certificates into CA\n"
    "  remove SHA1                a certificate (and its private key) from every store\n"
    "  --help                     this text\n"
    "\n"
    "Option, before or after the command:\n"
    "  --home DIR                 the per-user folder (as plotara --home); the stores\n"
    "                             live in its certificates folder. Default: $ZRV_HOME,\n"
    "                             else $XDG_DATA_HOME/zrv, else ~/.local/share/zrv.\n";

// The stores that list, show and remove go through, in this order; list prints them in this order
// too.
constexpr const char16_t* kStores[] = {u"My", u"CA", u"Root"};

// Exit status 2 marks a usage error, apart from 1 for a failure.
int usage_error(const std::string& text) {
    std::cerr << "zrv-keys: " << text << "\n(zrv-keys --help shows the usage)\n";
    return 2;
}

// What the cryptography errors mean to a person using this program; the
// system's message table covers the rest.
std::string crypto_message(DWORD error) {
    // The codes are HRESULTs, while the error they are compared to comes from GetLastError as a
    // DWORD, hence the cast below.
    const struct {
        HRESULT code;
        const char* text;
    } known[] = {
        {CRYPT_E_BAD_ENCODE, "the file is not a PFX (PKCS #12) file that can be read"},
        {CRYPT_E_ASN1_LARGE, "the file is larger than a certificate or PFX can be"},
        {CRYPT_E_ASN1_BADTAG, "the file holds no DER or PEM certificate"},
        {CRYPT_E_EXISTS, "the certificate is already there"},
        {CRYPT_E_NOT_FOUND, "no such certificate"},
        {NTE_BAD_KEYSET, "a key file is damaged or readable by others"},
        {NTE_BAD_KEY, "the private key does not belong to the certificate"},
    };
    for (const auto& k : known)
        if (static_cast<DWORD>(k.code) == error) return k.text;
    // Empty means no text of its own; reason then asks the system message table.
    return {};
}

// The system's own words for the file errors the stores report (they come
// from errno), rather than the message table's, which speaks of another
// system's files.
std::string file_message(DWORD error) {
    // Each store error code is paired with the errno it stands for, and strerror gives the
    // system's words for it.
    const struct {
        DWORD code;
        int errnum;
    } known[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOTDIR},     {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_DISK_FULL, ENOSPC},      {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_WRITE_FAULT, EIO},       {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    };
    for (const auto& k : known)
        if (k.code == error) return std::strerror(k.errnum);
    // Empty lets reason go on to the cryptography table.
    return {};
}

// File errors are looked up first, then the cryptography table, then the system message. Trailing
// newlines are cut and the code is added as 0x%08x, so CRYPT_E_EXISTS reads "the certificate is
// already there (0x…)". Only an error with no text at all becomes "error 0x…".
std::string reason(DWORD error) {
    if (std::string text = file_message(error); !text.empty()) return text;
    std::string text = crypto_message(error);
    if (text.empty()) text = sys::utf16_to_utf8(sys::system_message(error));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(error));
    return text.empty() ? std::string("error ") + code : text + " (" + code + ")";
}

// "cannot open the My store (FOLDER)": where the store's files are.
std::string cannot_open(const char16_t* store) {
    const std::string name = sys::utf16_to_utf8(store);
    // The folder shown is the user data folder's certificates subfolder named after the store, the
    // place given for the stores in the usage text.
    return "cannot open the " + name + " store (" + (sys::user_data_folder() / "certificates" / name).string() + ")";
}

// Reads GetLastError when called, so a caller must call it before anything that could change the
// error, or save and restore the error around such calls as add_certificates and import do.
int failure(const std::string& what) {
    std::cerr << "zrv-keys: " << what << ": " << reason(sys::GetLastError()) << "\n";
    return 1;
}

// Reads at most limit + 1 bytes, so a file that is too large is detected without reading all of
// it. With a limit of 4096, a 5000-byte file gives 4097 bytes and is refused. An empty file
// succeeds with an empty string.
bool read_file(const std::string& path, std::size_t limit, std::string& out, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    out.assign(limit + 1, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short file stops the read early; gcount is how many bytes actually came in.
    out.resize(static_cast<std::size_t>(in.gcount()));
    if (out.size() > limit) {
        why = path + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

// Only the first line counts, cut at the first CR or LF, so files with CRLF endings give the same
// password. An empty file gives an empty password.
std::optional<std::u16string> password_from_file(const std::string& path) {
    std::string text, why;
    if (!read_file(path, 4096, text, why)) {
        std::cerr << "zrv-keys: " << why << "\n";
        return std::nullopt;
    }
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return sys::utf8_to_utf16(text);
}

// A line from the terminal with echo off; nullopt without a terminal.
std::optional<std::u16string> password_from_terminal(const char* prompt) {
    // Uses the controlling terminal, not stdin, so a password can be asked even when standard
    // input is redirected.
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) return std::nullopt;
    const int fd = ::fileno(tty);
    termios old{};
    // When the terminal settings cannot be read, echo stays on and the line is still read.
    const bool have = ::tcgetattr(fd, &old) == 0;
    if (have) {
        termios quiet = old;
        // Only echo is turned off; the terminal stays in line mode, so the input arrives when
        // Enter is pressed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, tty);
    std::fflush(tty);
    std::string line;
    int c;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // Echo comes back before the newline is written; that newline stands in for the Enter the
    // terminal did not show.
    if (have) ::tcsetattr(fd, TCSAFLUSH, &old);
    std::fputs("\n", tty);
    std::fclose(tty);
    return sys::utf8_to_utf16(line);
}

// A password file, when given, takes the place of the terminal. A file that fails to read has
// already been reported by password_from_file.
std::optional<std::u16string> get_password(const std::optional<std::string>& file, const char* prompt) {
    if (file) return password_from_file(*file);
    auto typed = password_from_terminal(prompt);
    if (!typed) std::cerr << "zrv-keys: no terminal to ask for a password; give it in a file\n";
    return typed;
}

// Two lowercase hex digits per byte.
std::string hex(const BYTE* data, DWORD length) {
    std::string out;
    char two[3];
    for (DWORD i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

std::string property_hex(PCCERT_CONTEXT cert, DWORD prop) {
    // 20 bytes is enough for both properties read here, SHA-1 (20) and MD5 (16). A property that
    // cannot be read shows as an empty string.
    BYTE value[20];
    DWORD length = sizeof value;
    return CertGetCertificateContextProperty(cert, prop, value, &length) ? hex(value, length) : std::string();
}

std::string name_of(PCCERT_CONTEXT cert, DWORD flags) {
    // The name is cut to fit 512 UTF-16 units.
    char16_t text[512];
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, text, 512);
    return sys::utf16_to_utf8(text);
}

std::string x500(const CERT_NAME_BLOB& name) {
    char16_t text[2048];
    CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, 2048);
    return sys::utf16_to_utf8(text);
}

// "none" when the certificate has no key property at all; "refused" for any other reason the
// protection could not be read.
std::string key_text(PCCERT_CONTEXT cert) {
    KeyProtection protection{};
    if (get_key_protection(cert, &protection)) return protection_name(protection);
    return sys::GetLastError() == static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY) ? "none" : "refused";
}

// Parses the DER with OpenSSL to print the notAfter time. The result is empty when parsing or
// printing fails.
std::string not_after(PCCERT_CONTEXT cert) {
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, cert->cbCertEncoded);
    std::string out;
    if (x != nullptr) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (bio != nullptr && ASN1_TIME_print(bio, X509_get0_notAfter(x)) == 1) {
            char* data = nullptr;
            const long n = BIO_get_mem_data(bio, &data);
            out.assign(data, static_cast<std::size_t>(n));
        }
        BIO_free(bio);
        X509_free(x);
    }
    // Clears whatever OpenSSL left in its error queue on a failed parse, so it is not seen by a
    // later OpenSSL call.
    ERR_clear_error();
    return out;
}

int list() {
    for (const char16_t* name : kStores) {
        // Opened read-only. A store that cannot be opened ends the listing with exit 1, after the
        // stores before it have been printed.
        const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        if (store == 0) return failure(cannot_open(name));
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
            std::cout << sys::utf16_to_utf8(name) << "\t" << property_hex(cert, CERT_SHA1_HASH_PROP_ID) << "\t"
                      << name_of(cert, 0);
            // Only certificates in My have a private key column.
            if (std::u16string(name) == u"My") std::cout << "\tkey: " << key_text(cert);
            std::cout << "\n";
        }
        CertCloseStore(store, 0);
    }
    return 0;
}

// Exactly 40 characters. Upper- and lowercase hex are both accepted.
bool parse_sha1(const std::string& text, BYTE (&out)[20]) {
    if (text.size() != 40) return false;
    for (int i = 0; i < 20; ++i) {
        unsigned value = 0;
        // sscanf's %2x also accepts leading spaces, a sign or "0x", so both characters are checked
        // as hex digits as well.
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1 || !std::isxdigit(text[2 * i]) ||
            !std::isxdigit(text[2 * i + 1]))
            return false;
        out[i] = static_cast<BYTE>(value);
    }
    return true;
}

// Calls `action` with each store's context of the certificate; returns how
// many were found, or -1 after reporting a failure.
template <class Action>
int for_each_copy(const BYTE (&sha1)[20], bool writable, Action action) {
    // Each store is opened read-only unless `writable` is set, and only the first matching
    // certificate in each store is handed to `action`.
    int found = 0;
    for (const char16_t* name : kStores) {
        const DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER | (writable ? 0 : CERT_STORE_READONLY_FLAG);
        const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, flags, name);
        // An open failure stops the walk, and the stores after it are not searched.
        if (store == 0) {
            failure(cannot_open(name));
            return -1;
        }
        CRYPT_HASH_BLOB blob{20, const_cast<BYTE*>(sha1)};
        PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob,
                                                         nullptr);
        bool ok = true;
        if (cert != nullptr) {
            ++found;
            // action returns false after reporting its own failure. The store is closed first,
            // then the walk stops with -1.
            ok = action(name, cert);  // takes the context
        }
        CertCloseStore(store, 0);
        if (!ok) return -1;
    }
    return found;
}

// The exit status of show and remove: 0 when the certificate was found and
// handled, 1 when handling failed (said already) or there was none (said here).
int found_exit(int found, const std::string& text) {
    // Negative means a failure that was already reported.
    if (found < 0) return 1;
    if (found == 0) {
        std::cerr << "zrv-keys: no certificate with SHA-1 " << text << " in My, CA or Root\n";
        return 1;
    }
    return 0;
}

int show(const std::string& text) {
    BYTE sha1[20];
    if (!parse_sha1(text, sha1)) return usage_error("not a SHA-1 (40 hex digits): " + text);
    // The lambda owns the context, so it frees it after printing.
    const int found = for_each_copy(sha1, false, [](const char16_t* store, PCCERT_CONTEXT cert) {
        const CERT_INFO& info = *cert->pCertInfo;
        std::cout << "Store:       " << sys::utf16_to_utf8(store) << "\n"
                  << "Subject:     " << x500(info.Subject) << "\n"
                  << "Issuer:      " << x500(info.Issuer) << "\n"
                  << "Serial:      " << hex(info.SerialNumber.pbData, info.SerialNumber.cbData) << "\n"
                  << "Expires:     " << not_after(cert) << "\n"
                  << "Key length:  " << CertGetPublicKeyLength(X509_ASN_ENCODING, &info.SubjectPublicKeyInfo)
                  << " bits\n"
                  << "SHA-1:       " << property_hex(cert, CERT_SHA1_HASH_PROP_ID) << "\n"
                  << "MD5:         " << property_hex(cert, CERT_MD5_HASH_PROP_ID) << "\n";
        if (std::u16string(store) == u"My") std::cout << "Private key: " << key_text(cert) << "\n";
        CertFreeCertificateContext(cert);
        return true;
    });
    return found_exit(found, text);
}

int remove(const std::string& text) {
    BYTE sha1[20];
    if (!parse_sha1(text, sha1)) return usage_error("not a SHA-1 (40 hex digits): " + text);
    // Opened writable so deletion is possible; the deletion consumes the context it is given.
    const int found = for_each_copy(sha1, true, [](const char16_t* store, PCCERT_CONTEXT cert) {
        if (!CertDeleteCertificateFromStore(cert)) {
            // A failed removal stops the walk, so a certificate in a later store stays where it
            // is.
            failure("cannot remove the certificate from " + sys::utf16_to_utf8(store));
            return false;
        }
        std::cout << "Removed from " << sys::utf16_to_utf8(store) << "\n";
        return true;
    });
    return found_exit(found, text);
}

// Certificates of a PEM file (or one DER certificate) into a store.
int add_certificates(const std::string& path, const char16_t* store_name, bool roots_only) {
    // The file size is capped at kMaxPfxSize, like a PFX.
    std::string bytes, why;
    if (!read_file(path, kMaxPfxSize, bytes, why)) {
        std::cerr << "zrv-keys: " << why << "\n";
        return 1;
    }
    std::vector<std::vector<BYTE>> ders;
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    // Collects every PEM certificate in the file, each turned into its DER encoding.
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        if (n > 0) ders.emplace_back(der, der + n);
        OPENSSL_free(der);
        X509_free(x);
    }
    BIO_free(bio);
    // The last PEM read ends with an error left in OpenSSL's queue; it is cleared here.
    ERR_clear_error();
    // When no PEM certificate is found, the whole file is tried as one DER certificate.
    if (ders.empty()) ders.emplace_back(bytes.begin(), bytes.end());  // perhaps one DER certificate
    // Every certificate is checked before the store is opened, so one unreadable or non-root
    // certificate means none are added.
    for (const auto& der : ders) {
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()));
        if (cert == nullptr) return failure(path + " holds no certificate that can be read");
        const CERT_INFO& info = *cert->pCertInfo;
        // Self-issued means the subject and issuer bytes are equal; the signature is not checked
        // here.
        const bool self_issued = info.Subject.cbData == info.Issuer.cbData &&
                                 std::memcmp(info.Subject.pbData, info.Issuer.pbData, info.Subject.cbData) == 0;
        CertFreeCertificateContext(cert);
        if (roots_only && !self_issued) {
            std::cerr << "zrv-keys: " << path
                      << " holds a certificate that is not self-signed; a root must be (use add-ca for "
                         "intermediate certificates)\n";
            return 1;
        }
    }
    // Re-adding a certificate that is already there replaces it (CERT_STORE_ADD_REPLACE_EXISTING)
    // instead of failing. A failure in the middle leaves the earlier certificates added.
    const HCERTSTORE store = CertOpenSystemStoreW(0, store_name);
    if (store == 0) return failure(cannot_open(store_name));
    for (const auto& der : ders) {
        PCCERT_CONTEXT added = nullptr;
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
            // The error is saved because closing the store may change it, and failure reads it
            // afterwards.
            const DWORD error = sys::GetLastError();
            CertCloseStore(store, 0);
            sys::SetLastError(error);
            return failure("cannot add a certificate of " + path + " to " + sys::utf16_to_utf8(store_name));
        }
        std::cout << "Added to " << sys::utf16_to_utf8(store_name) << ": "
                  << property_hex(added, CERT_SHA1_HASH_PROP_ID) << "\t" << name_of(added, 0) << "\n";
        CertFreeCertificateContext(added);
    }
    CertCloseStore(store, 0);
    return 0;
}

int import(const std::vector<std::string>& args) {
    std::optional<std::string> file, password_file, key_password_file;
    KeyProtection protection = KeyProtection::High;
    // Options may come before or after the file. An option that needs a value but comes last falls
    // through to "unknown or incomplete option".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--protection" && has_value) {
            const std::string& level = args[++i];
            if (!protection_from_name(level, &protection))
                return usage_error("--protection takes high, medium or low, not " + level);
        } else if (a == "--password-file" && has_value) {
            password_file = args[++i];
        } else if (a == "--key-password-file" && has_value) {
            key_password_file = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown or incomplete option " + a);
        } else if (!file) {
            file = a;
        } else {
            return usage_error("one PFX file at a time");
        }
    }
    if (!file) return usage_error("import needs a PFX file");
    std::string bytes, why;
    if (!read_file(*file, kMaxPfxSize, bytes, why)) {
        std::cerr << "zrv-keys: " << why << "\n";
        return 1;
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    // The blob points into `bytes`, which has to outlive every use of the blob below.
    if (!PFXIsPFXBlob(&blob)) return failure(*file + " is not a PFX (PKCS #12) file");
    const auto password = get_password(password_file, "PFX password: ");
    if (!password) return 1;
    // The password is checked first, so a wrong one ends the import before any key password is
    // asked or anything is installed.
    if (!PFXVerifyPassword(&blob, password->c_str(), 0)) {
        std::cerr << "zrv-keys: wrong password for " << *file << "; nothing was imported\n";
        return 1;
    }
    std::u16string key_password;
    // Only High protection has a password of its own; medium and low keys use this user's secret,
    // so nothing more is asked for them.
    if (protection == KeyProtection::High) {
        if (key_password_file) {
            auto read = password_from_file(*key_password_file);
            if (!read) return 1;
            key_password = *read;
        } else {
            // Passing nullopt forces the terminal, and the password is typed twice so a typo
            // cannot lock the key.
            auto first = get_password(std::nullopt, "New password for the private key: ");
            if (!first) return 1;
            auto again = get_password(std::nullopt, "The same password again: ");
            if (!again) return 1;
            if (*first != *again) {
                std::cerr << "zrv-keys: the two passwords differ; nothing was imported\n";
                return 1;
            }
            key_password = *first;
        }
        // A non-null refusal is the reason the password is not accepted, and it is printed as it
        // stands.
        if (const char16_t* refusal = key_password_refusal(key_password)) {
            std::cerr << "zrv-keys: " << sys::utf16_to_utf8(refusal) << " Nothing was imported.\n";
            return 1;
        }
    }
    const HCERTSTORE imported = PFXImportCertStore(&blob, password->c_str(), CRYPT_USER_PROTECTED | CRYPT_USER_KEYSET);
    if (imported == 0) return failure("cannot import " + *file);
    PfxInstalled installed;
    const BOOL ok = install_pfx_store(imported, protection, key_password.c_str(), &installed);
    // Saved right after installing because the listing below calls functions that can change the
    // last error.
    const DWORD error = sys::GetLastError();
    PCCERT_CONTEXT cert = nullptr;
    // Prints the imported certificates only when installation succeeded. The store column is My
    // for a certificate with a kept private key and CA for the rest.
    while (ok && (cert = CertEnumCertificatesInStore(imported, cert)) != nullptr) {
        RsaKey key;
        const bool with_key = get_kept_private_key(cert, &key);
        std::cout << (with_key ? "My" : "CA") << "\t" << property_hex(cert, CERT_SHA1_HASH_PROP_ID) << "\t"
                  << name_of(cert, 0)
                  << (with_key ? std::string("\tkey: ") + protection_name(protection) : std::string()) << "\n";
    }
    CertCloseStore(imported, 0);
    if (!ok) {
        sys::SetLastError(error);
        return failure("cannot install the certificates of " + *file);
    }
    // Only a warning: the exit status stays 0 when the PFX held no private key.
    if (installed.with_key == 0)
        std::cerr << "zrv-keys: warning: " << *file << " holds no private key; nothing can sign with it\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --home DIR wherever it stands; the stores and key files follow it.
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--home") {
            ++i;
            continue;
        }
        // A missing or empty folder is a usage error.
        if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error("--home needs a folder");
        ::setenv("ZRV_HOME", args[i + 1].c_str(), 1);
        // Removes both the option and its folder, so the commands never see them.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    if (args.empty()) return usage_error("a command is needed");
    const std::string command = args[0];
    args.erase(args.begin());
    // Help only counts in the command position; a later "--help" is just an argument.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Each command needs exactly this many arguments; any other count falls through to the usage
    // error below.
    if (command == "list" && args.empty()) return list();
    if (command == "show" && args.size() == 1) return show(args[0]);
    if (command == "remove" && args.size() == 1) return remove(args[0]);
    if (command == "trust" && args.size() == 1) return add_certificates(args[0], u"Root", true);
    if (command == "add-ca" && args.size() == 1) return add_certificates(args[0], u"CA", false);
    // import takes its arguments in any order and checks them itself.
    if (command == "import") return import(args);
    return usage_error("unknown command or wrong arguments: " + command);
}
